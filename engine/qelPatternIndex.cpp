// The index of the confirmed patterns (engine/qelPatternIndex.h), and the engine's questions
// that go through it.
#include "engine/qelPatternIndex.h"

#include <algorithm>
#include <cstring>

#include "engine/qelPatEngineClass.h"
#include "rules/qelPatternsClass.h"

using Lock = std::lock_guard<qel::RecursiveLock>;

namespace {
// Finds confirmed patterns by point bar, by start and end bar, or by ID and type, without walking
// the whole list. A pattern is known by its ordinal, counted from the oldest at the list's end, so
// putting a new one in front leaves the earlier numbers valid. Within a scan, patternIndex checks
// or rebuilds the tables and has to succeed before overlapping or offsetIndexed is used. Additions
// to a built index wait in side lists, which the lookups also read, until mergeAdded folds them
// in.
int64_t pairKey(int32_t hi, int32_t lo) { return QELPatternIndex::pairKey(hi, lo); }
}  // namespace

void QELPatternIndex::clear() {
  byBar.clear();
  bySpan.clear();
  byIdType.clear();
  newBar.clear();
  newSpan.clear();
  newIdType.clear();
  keys.clear();
  barFirst.clear();
  count = 0;
  built = false;
}

namespace {
constexpr size_t kKeyFields = 10;
// These ten integers cover every field the tables are built from, so equal keys mean the tables
// still match, even if prices in a pattern have changed.
void keysOf(const QELPattern& p, int32_t (&k)[kKeyFields]) {
  const int32_t v[kKeyFields] = {p.A.PBar, p.B.PBar, p.C.PBar, p.D.PBar, p.E.PBar,
                                 p.X.PBar, p.PStart, p.PEnd,   p.ID,     p.Pattern};
  std::memcpy(k, v, sizeof v);
}
}  // namespace

bool QELPatternIndex::holds(const TQELPatterns& list) {
  const size_t n = list.size();
  if (!built || count != n || keys.size() != n * kKeyFields) return false;
  int32_t k[kKeyFields];
  for (size_t o = 0; o < n; ++o) {
    // Ordinals run against the list order: with five patterns, ordinal 0 is list[4] and ordinal 4
    // is list[0].
    keysOf(list[n - 1 - o], k);
    if (std::memcmp(k, &keys[o * kKeyFields], sizeof k) != 0) return false;
  }
  return mergeAdded(n);
}

bool QELPatternIndex::mergeAdded(size_t n) {
  if (!built || count != n || keys.size() != n * kKeyFields) return false;
  // Callers sort what they find, so the order of the tables' entries does not matter.
  auto merge = [](std::vector<Key>& sorted, std::vector<Key>& added) {
    if (added.empty()) return;
    std::sort(added.begin(), added.end());
    const size_t mid = sorted.size();
    sorted.insert(sorted.end(), added.begin(), added.end());
    std::inplace_merge(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(mid), sorted.end());
    added.clear();
  };
  // Has to be noted before the merge, which empties newBar.
  const bool barsAdded = !newBar.empty();
  merge(byBar, newBar);
  merge(bySpan, newSpan);
  merge(byIdType, newIdType);
  if (barsAdded) tableBars();
  return true;
}

// barFirst[b] is the place of the first entry on bar b or later, so byBar must already be sorted.
// For bars 3, 3 and 5 the table has 7 places: 3 maps to 0, 4 and 5 to 2, and 6 to 3. The extra
// place at the end closes the range of the last bar. When the bars are too sparse the table stays
// empty.
void QELPatternIndex::tableBars() {
  barFirst.clear();
  const int64_t top = byBar.empty() ? 0 : byBar.back().first;
  // Bars are quote places; a table far larger than the entries is not worth its room.
  if (top < 0 || top > int64_t{1} << 24 || static_cast<size_t>(top) > 64 * byBar.size() + 4096)
    return;
  barFirst.resize(static_cast<size_t>(top) + 2);
  size_t j = 0;
  for (size_t b = 0; b < barFirst.size(); ++b) {
    while (j < byBar.size() && byBar[j].first < static_cast<int64_t>(b)) ++j;
    barFirst[b] = static_cast<uint32_t>(j);
  }
}

// Calls have to come in ordinal order, because the keys are appended and later read back by
// ordinal. Before sort() entries go straight into the main tables, afterwards into the side lists.
void QELPatternIndex::add(const QELPattern& p, int32_t ordinal) {
  const bool fresh = !built;
  std::vector<Key>& bars = fresh ? byBar : newBar;
  // Only points on a bar after 0 are ever matched.
  for (const QELPivot* x : {&p.A, &p.B, &p.C, &p.D, &p.E, &p.X})
    if (x->PBar > 0) bars.emplace_back(x->PBar, ordinal);
  (fresh ? bySpan : newSpan).emplace_back(pairKey(p.PStart, p.PEnd), ordinal);
  (fresh ? byIdType : newIdType).emplace_back(pairKey(p.ID, p.Pattern), ordinal);
  int32_t k[kKeyFields];
  keysOf(p, k);
  keys.insert(keys.end(), k, k + kKeyFields);
  count += 1;
}

void QELPatternIndex::sort() {
  std::sort(byBar.begin(), byBar.end());
  std::sort(bySpan.begin(), bySpan.end());
  std::sort(byIdType.begin(), byIdType.end());
  built = true;
  tableBars();
}



void QELEngineCL::setFullRebuild(bool on) {
  Lock lock(critX);
  fullRebuild_ = on;
  pivot.setLinearRanges(on);
  index_.clear();
}

void QELEngineCL::beginScan() {
  scanning_ = true;
  orderFor_ = SIZE_MAX;
  indexChecked_ = false;
}

void QELEngineCL::endScan() {
  scanning_ = false;
  orderFor_ = SIZE_MAX;
}

// Returns null outside a scan or in full-rebuild mode, and the caller then has to do without the
// index.
QELPatternIndex* QELEngineCL::patternIndex() {
  if (fullRebuild_ || !scanning_) return nullptr;
  const size_t n = aPatterns.size();
  // The first call in a scan merges waiting additions if the index is trusted, or else compares
  // all keys. Later calls compare only the count, so code that changes the list during a scan must
  // keep the index in step.
  bool stale;
  if (indexChecked_)
    stale = !index_.built || index_.count != n;
  else if (indexTrusted_)
    stale = !index_.mergeAdded(n);
  else
    stale = !index_.holds(aPatterns);
  indexChecked_ = true;
  indexTrusted_ = true;
  if (stale) {
    index_.clear();
    for (size_t o = 0; o < n; ++o) index_.add(aPatterns[n - 1 - o], static_cast<int32_t>(o));
    index_.sort();
  }
  return &index_;
}

// Leaves in candidates_ the ordinals of patterns sharing a point bar with g, and on request its
// span, oldest first. One pattern can match on several points, hence the removal of duplicates.
// The next lookup overwrites the result.
void QELEngineCL::overlapping(const QELPattern& g, bool withSpan) {
  candidates_.clear();
  auto take = [this](int32_t o) { candidates_.push_back(o); };
  for (const QELPivot* x : {&g.A, &g.B, &g.C, &g.D, &g.E, &g.X})
    if (x->PBar > 0) index_.eachOnBar(x->PBar, take);
  if (withSpan)
    QELPatternIndex::each(index_.bySpan, index_.newSpan, pairKey(g.PStart, g.PEnd), take);
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
}

int32_t QELEngineCL::offsetIndexed(const QELPattern& g) {
  candidates_.clear();
  auto take = [this](int32_t o) { candidates_.push_back(o); };
  QELPatternIndex::each(index_.bySpan, index_.newSpan, pairKey(g.PStart, g.PEnd), take);
  // Taken before the ID lookup adds to the same vector, so that a match found by ID and type alone
  // can be reported through offsetById_.
  const bool bySpan = !candidates_.empty();
  QELPatternIndex::each(index_.byIdType, index_.newIdType, pairKey(g.ID, g.Pattern), take);
  // The first place in the list holds the newest pattern: the largest ordinal.
  int32_t best = -1;
  for (const int32_t o : candidates_) best = std::max(best, o);
  if (best >= 0 && !bySpan) offsetById_ = true;
  // Turns the ordinal back into a list place: with five patterns and a best ordinal of 3, the
  // result is 5 - 1 - 3 = 1.
  return best < 0 ? -1 : static_cast<int32_t>(aPatterns.size()) - 1 - best;
}

