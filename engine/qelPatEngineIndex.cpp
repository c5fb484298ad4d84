// The index of the confirmed patterns that the duplicate, overlap and hiding questions of a scan
// use instead of passing over the whole confirmed list.
#include <algorithm>

#include "qelPatEngineClass.h"

using Lock = std::lock_guard<qel::RecursiveLock>;

namespace {
int64_t pairKey(int32_t hi, int32_t lo) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32 |
                              static_cast<uint32_t>(lo));
}
}  // namespace

void QELEngineCL::PatternIndex::clear() {
  byBar.clear();
  bySpan.clear();
  byIdType.clear();
  newBar.clear();
  newSpan.clear();
  newIdType.clear();
  count = 0;
  built = false;
}

void QELEngineCL::PatternIndex::add(const QELPattern& p, int32_t ordinal) {
  const bool fresh = !built;
  std::vector<Key>& bars = fresh ? byBar : newBar;
  // Only points on a bar after 0 are ever matched.
  for (const QELPivot* x : {&p.A, &p.B, &p.C, &p.D, &p.E, &p.X})
    if (x->PBar > 0) bars.emplace_back(x->PBar, ordinal);
  (fresh ? bySpan : newSpan).emplace_back(pairKey(p.PStart, p.PEnd), ordinal);
  (fresh ? byIdType : newIdType).emplace_back(pairKey(p.ID, p.Pattern), ordinal);
  count += 1;
}

void QELEngineCL::PatternIndex::sort() {
  std::sort(byBar.begin(), byBar.end());
  std::sort(bySpan.begin(), bySpan.end());
  std::sort(byIdType.begin(), byIdType.end());
  built = true;
}

template <class F>
void QELEngineCL::PatternIndex::each(const std::vector<Key>& sorted,
                                     const std::vector<Key>& added, int64_t key, F&& f) {
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), Key{key, INT32_MIN});
       it != sorted.end() && it->first == key; ++it)
    f(it->second);
  for (const Key& k : added)
    if (k.first == key) f(k.second);
}

void QELEngineCL::setFullRebuild(bool on) {
  Lock lock(critX);
  fullRebuild_ = on;
  index_.clear();
}

void QELEngineCL::beginScan() {
  scanning_ = true;
  index_.clear();
}

void QELEngineCL::endScan() {
  scanning_ = false;
  index_.clear();
}

QELEngineCL::PatternIndex* QELEngineCL::patternIndex() {
  if (fullRebuild_ || !scanning_) return nullptr;
  const size_t n = aPatterns.size();
  if (!index_.built || index_.count != n) {
    index_.clear();
    for (size_t o = 0; o < n; ++o) index_.add(aPatterns[n - 1 - o], static_cast<int32_t>(o));
    index_.sort();
  }
  return &index_;
}

void QELEngineCL::overlapping(const QELPattern& g, bool withSpan) {
  candidates_.clear();
  auto take = [this](int32_t o) { candidates_.push_back(o); };
  for (const QELPivot* x : {&g.A, &g.B, &g.C, &g.D, &g.E, &g.X})
    if (x->PBar > 0) PatternIndex::each(index_.byBar, index_.newBar, x->PBar, take);
  if (withSpan) PatternIndex::each(index_.bySpan, index_.newSpan, pairKey(g.PStart, g.PEnd), take);
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
}

int32_t QELEngineCL::offsetIndexed(const QELPattern& g) {
  candidates_.clear();
  auto take = [this](int32_t o) { candidates_.push_back(o); };
  PatternIndex::each(index_.bySpan, index_.newSpan, pairKey(g.PStart, g.PEnd), take);
  PatternIndex::each(index_.byIdType, index_.newIdType, pairKey(g.ID, g.Pattern), take);
  // The first place in the list holds the newest pattern: the largest ordinal.
  int32_t best = -1;
  for (const int32_t o : candidates_) best = std::max(best, o);
  return best < 0 ? -1 : static_cast<int32_t>(aPatterns.size()) - 1 - best;
}
