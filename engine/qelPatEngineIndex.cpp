// The index of the confirmed patterns that the duplicate, overlap and hiding questions of a scan
// use instead of passing over the whole confirmed list.
#include <algorithm>
#include <cstring>

#include "engine/qelPatEngineClass.h"
#include "rules/qelPatternsClass.h"

using Lock = std::lock_guard<qel::RecursiveLock>;

namespace {
// The low half is taken as unsigned, so a negative value there cannot spill into the high half:
// (3, 5) gives 3 * 4294967296 + 5, and (1, -1) still has 1 on top.
int64_t pairKey(int32_t hi, int32_t lo) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32 |
                              static_cast<uint32_t>(lo));
}
}  // namespace

// The sorted part is entered by binary search, where INT32_MIN puts the start at the key's first
// entry. The added part is passed over in full, because it stays unsorted until holds() merges it.
template <class F>
void QELEngineCL::PatternIndex::each(const std::vector<Key>& sorted,
                                     const std::vector<Key>& added, int64_t key, F&& f) {
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), Key{key, INT32_MIN});
       it != sorted.end() && it->first == key; ++it)
    f(it->second);
  for (const Key& k : added)
    if (k.first == key) f(k.second);
}

// Resetting built matters as much as emptying the tables: it sends the next add() to the main
// tables, which then need sort() before a lookup.
void QELEngineCL::PatternIndex::clear() {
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
// The tables are built from these ten fields, so a pattern that still matches its stored copy
// needs no new entries. Point F is not among them.
void keysOf(const QELPattern& p, int32_t (&k)[kKeyFields]) {
  const int32_t v[kKeyFields] = {p.A.PBar, p.B.PBar, p.C.PBar, p.D.PBar, p.E.PBar,
                                 p.X.PBar, p.PStart, p.PEnd,   p.ID,     p.Pattern};
  std::memcpy(k, v, sizeof v);
}
}  // namespace

// Compares the list with the fields stored by add(), then merges the entries added since the last
// merge. Ordinals count from the end of the list: with 5 patterns, ordinal 0 is list[4] and
// ordinal 4 is list[0]. On a mismatch nothing is changed, and the caller has to rebuild.
bool QELEngineCL::PatternIndex::holds(const TQELPatterns& list) {
  const size_t n = list.size();
  if (!built || count != n || keys.size() != n * kKeyFields) return false;
  int32_t k[kKeyFields];
  for (size_t o = 0; o < n; ++o) {
    keysOf(list[n - 1 - o], k);
    if (std::memcmp(k, &keys[o * kKeyFields], sizeof k) != 0) return false;
  }
  // Callers sort what they find, so the order of the tables' entries does not matter.
  auto merge = [](std::vector<Key>& sorted, std::vector<Key>& added) {
    if (added.empty()) return;
    std::sort(added.begin(), added.end());
    const size_t mid = sorted.size();
    sorted.insert(sorted.end(), added.begin(), added.end());
    std::inplace_merge(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(mid), sorted.end());
    added.clear();
  };
  const bool barsAdded = !newBar.empty();
  merge(byBar, newBar);
  merge(bySpan, newSpan);
  merge(byIdType, newIdType);
  if (barsAdded) tableBars();
  return true;
}

// barFirst[b] is the place of the first entry whose bar is b or later, so bar b runs from
// barFirst[b] up to barFirst[b + 1]. Bars 2, 2, 5 give the table 0, 0, 0, 2, 2, 2, 3, and bar 2
// has places 0 and 1. If the table is left empty, eachOnBar() falls back to the binary search.
void QELEngineCL::PatternIndex::tableBars() {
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

template <class F>
void QELEngineCL::PatternIndex::eachOnBar(int64_t bar, F&& f) const {
  if (barFirst.empty()) {
    each(byBar, newBar, bar, f);
    return;
  }
  // The table covers every bar up to the last one held, and held bars are after 0.
  if (bar >= 0 && static_cast<size_t>(bar) + 1 < barFirst.size())
    for (uint32_t j = barFirst[static_cast<size_t>(bar)]; j < barFirst[static_cast<size_t>(bar) + 1];
         ++j)
      f(byBar[j].second);
  for (const Key& k : newBar)
    if (k.first == bar) f(k.second);
}

// Ordinals must arrive in rising order from 0, since holds() finds the fields of ordinal o by
// their place in keys. Once the index is built, entries go to the side tables, which keeps the
// sorted tables and barFirst valid during a scan.
void QELEngineCL::PatternIndex::add(const QELPattern& p, int32_t ordinal) {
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

// Has to follow the last add() of a rebuild: lookups rely on the order made here, and later
// additions go to the side tables.
void QELEngineCL::PatternIndex::sort() {
  std::sort(byBar.begin(), byBar.end());
  std::sort(bySpan.begin(), bySpan.end());
  std::sort(byIdType.begin(), byIdType.end());
  built = true;
  tableBars();
}


bool QELEngineCL::PatternIndex::holdsId(int32_t id) const {
  // The keys of one identifier are together: it makes their high half.
  const auto it = std::lower_bound(byIdType.begin(), byIdType.end(), Key{pairKey(id, 0), INT32_MIN});
  auto mine = [id](const Key& k) {
    return static_cast<uint32_t>(static_cast<uint64_t>(k.first) >> 32) == static_cast<uint32_t>(id);
  };
  if (it != byIdType.end() && mine(*it)) return true;
  return std::any_of(newIdType.begin(), newIdType.end(), mine);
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

// Null means that no index may be used: outside a scan, or in full rebuild mode. The first call of
// a scan compares the stored fields through holds(), later calls only the count. Code that alters
// those fields during a scan and keeps the count must clear the index itself.
QELEngineCL::PatternIndex* QELEngineCL::patternIndex() {
  if (fullRebuild_ || !scanning_) return nullptr;
  const size_t n = aPatterns.size();
  const bool stale = indexChecked_ ? !index_.built || index_.count != n : !index_.holds(aPatterns);
  indexChecked_ = true;
  if (stale) {
    index_.clear();
    // Oldest first, so a pattern put at the front of the list takes the next ordinal and the
    // others keep theirs.
    for (size_t o = 0; o < n; ++o) index_.add(aPatterns[n - 1 - o], static_cast<int32_t>(o));
    index_.sort();
  }
  return &index_;
}

// Reads index_ directly, so patternIndex() must have brought it up to date. A pattern that shares
// several bars with g is found several times; sorting and unique() turn 7, 3, 7 into 3, 7.
void QELEngineCL::overlapping(const QELPattern& g, bool withSpan) {
  candidates_.clear();
  auto take = [this](int32_t o) { candidates_.push_back(o); };
  for (const QELPivot* x : {&g.A, &g.B, &g.C, &g.D, &g.E, &g.X})
    if (x->PBar > 0) index_.eachOnBar(x->PBar, take);
  if (withSpan) PatternIndex::each(index_.bySpan, index_.newSpan, pairKey(g.PStart, g.PEnd), take);
  std::sort(candidates_.begin(), candidates_.end());
  candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
}

int32_t QELEngineCL::offsetIndexed(const QELPattern& g) {
  candidates_.clear();
  auto take = [this](int32_t o) { candidates_.push_back(o); };
  PatternIndex::each(index_.bySpan, index_.newSpan, pairKey(g.PStart, g.PEnd), take);
  const bool bySpan = !candidates_.empty();
  PatternIndex::each(index_.byIdType, index_.newIdType, pairKey(g.ID, g.Pattern), take);
  // The first place in the list holds the newest pattern: the largest ordinal.
  int32_t best = -1;
  for (const int32_t o : candidates_) best = std::max(best, o);
  // Only the identifier and type matched, not the span. completion() reads this flag and marks the
  // attempt as one to make again.
  if (best >= 0 && !bySpan) offsetById_ = true;
  // With 8 patterns and a best ordinal of 6, the place is 8 - 1 - 6 = 1.
  return best < 0 ? -1 : static_cast<int32_t>(aPatterns.size()) - 1 - best;
}

// ------------------------------------------------------------------ carried attempts

QELEngineCL::Hull QELEngineCL::hullOf(const QELPattern& p) {
  Hull h{std::min(p.PStart, p.PEnd), std::max(p.PStart, p.PEnd)};
  for (const QELPivot* x : {&p.A, &p.B, &p.C, &p.D, &p.E, &p.F, &p.X}) {
    if (x->PBar <= 0) continue;
    h.lo = std::min<int64_t>(h.lo, x->PBar);
    h.hi = std::max<int64_t>(h.hi, x->PBar);
  }
  return h;
}

// changedLo_ is the lowest bar of the changes noted for this scan and the one before, which lets
// completion() skip the hull lists when an attempt ends before it.
void QELEngineCL::noteChange(const QELPattern& p) {
  const Hull h = hullOf(p);
  changedNow_.push_back(h);
  changedLo_ = std::min(changedLo_, h.lo);
}

// What an attempt may read of the confirmed list, so that code outside the scans that edits
// the list is noticed and nothing carried over is trusted.
uint64_t QELEngineCL::listPrint() const {
  uint64_t h = 1469598103934665603ull ^ aPatterns.size();
  auto mix = [&h](uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  for (const QELPattern& p : aPatterns) {
    mix(static_cast<uint64_t>(p.Active) | static_cast<uint64_t>(p.Drawn) << 1);
    mix(static_cast<uint32_t>(p.ID) | static_cast<uint64_t>(static_cast<uint32_t>(p.Pattern)) << 32);
    mix(static_cast<uint32_t>(p.PStart) | static_cast<uint64_t>(static_cast<uint32_t>(p.PEnd)) << 32);
    for (const QELPivot* x : {&p.A, &p.B, &p.C, &p.D, &p.E, &p.X}) {
      uint64_t bits;
      std::memcpy(&bits, &x->PValue, sizeof bits);
      mix(bits);
      mix(static_cast<uint32_t>(x->PBar));
    }
  }
  return h;
}

// A setting that can alter the outcome of an attempt has to be listed here, or results would be
// carried across a change to it.
std::vector<double> QELEngineCL::settingsPrint() const {
  const QELEngineRecord& d = data;
  return {double(d.bDoBullish), double(d.bDoBearish), double(d.bShowPotential),
          double(d.bShowPending), double(d.showABCD), double(d.showBUT), double(d.showCRAB),
          double(d.showGART), double(d.showBAT), double(d.show50), double(d.showSHARK),
          double(d.bHideInside), double(d.strictABCD), double(d.bNonePastAC),
          double(d.bNonePastBD), double(d.showDEEPCRAB), double(d.showALTBAT),
          double(d.cPotentialLogic), d.strictATRs, double(d.cMinLegLength),
          double(d.cMaxLegLength), double(d.cPointsShared), double(d.cMinPatternLength),
          double(d.cMaxPatternLength), d.cBCABMin, d.cBCABMax, d.cCDBCMin, d.cCDBCMax,
          double(d.cBCABDoRange), double(d.cCDBCDoRange), double(d.cBCABDoTolerance),
          double(d.cCDBCDoTolerance), double(d.cPivStrength), d.cCDABMinExtension,
          d.cCDABMaxExtension, d.cTolerance, double(d.bAllowExtend), double(d.cUpdateType),
          double(d.bPivotAfter), double(d.cOStren)};
}

void QELEngineCL::beginCarry() {
  carry_ = false;
  if (fullRebuild_) {
    attempts_.clear();
    attemptsPruned_ = 0;
    carriedValid_ = false;
    bbValid_ = false;
    frozenValid_ = false;
    return;
  }
  std::vector<double> settings = settingsPrint();
  // Changed settings, or a confirmed list edited since the last scan, start again from nothing.
  // NaN settings never compare equal, so they are never carried.
  if (!carriedValid_ || settings != carriedSettings_ || listPrint() != carriedList_) {
    attempts_.clear();
    attemptsPruned_ = 0;
    changedNow_.clear();
    bbValid_ = false;
    frozenValid_ = false;
    carriedSettings_ = std::move(settings);
  }
  carriedValid_ = false;  // until this scan ends
  // A recorded attempt may have run before later changes of its own scan, so the last scan's hulls
  // are kept for one more. After a reset the list swapped in is empty.
  changedBefore_.swap(changedNow_);
  changedNow_.clear();
  changedLo_ = INT64_MAX;
  for (const Hull& h : changedBefore_) changedLo_ = std::min(changedLo_, h.lo);
  scanNo_ += 1;
  attemptPivot_ = -1;
  carry_ = true;
}

void QELEngineCL::endCarry() {
  if (!carry_) return;
  carry_ = false;
  carriedList_ = listPrint();
  carriedValid_ = true;
}

// Tries to complete r with the pivot v, or repeats the known failure of the same attempt without
// running it. Attempts are stored by the pivot index of v and told apart by the indexes of A, B
// and C and by ext. Only failures are replayed; a success is always run again.
bool QELEngineCL::completion(const QELPartialList::Rec& r, int32_t id, const QELPivot& v,
                             bool ext, bool orderly) {
  auto plain = [&] {
    const QELPivot a = r.A, b = r.B, c = r.C;
    return ext ? pattern->checkABCDPatternExt(a, b, c, v, id, data, false)
               : pattern->checkABCDPattern(a, b, c, v, id, data, false);
  };
  if (!carry_ || !orderly) return plain();
  const TQELPivots& L = *pivot.pivotsArray();
  const int32_t k = v.PX;
  if (k < 0 || static_cast<size_t>(k) >= L.size()) return plain();
  // Attempts far behind the newest pivot are left to the carried confirmed scan, which does
  // not make them again; keeping their records would only cost memory.
  if (int64_t{v.PBar} < int64_t{L.back().PBar} - 3 * int64_t{data.cMaxPatternLength}) {
    const size_t size0 = aPatterns.size();
    offsetById_ = false;
    const bool ok = plain();
    if (ok || aPatterns.size() != size0 || offsetById_)
      firstAgain_ = std::min(firstAgain_, static_cast<size_t>(k));
    return ok;
  }
  if (attempts_.size() < L.size()) attempts_.resize(L.size());
  // The cursor expects the attempts of a pivot in the same order as last time, so the record is
  // usually found at once and the search from the start is the exception.
  if (k != attemptPivot_) {
    attemptPivot_ = k;
    attemptNext_ = 0;
  }
  std::vector<Attempt>& here = attempts_[static_cast<size_t>(k)];
  const int32_t kind = ext ? 1 : 0;
  auto same = [&](const Attempt& t) {
    return t.a == r.A.PX && t.b == r.B.PX && t.c == r.C.PX && t.ext == kind;
  };
  size_t at = attemptNext_;
  if (!(at < here.size() && same(here[at]))) {
    at = 0;
    while (at < here.size() && !same(here[at])) ++at;
  }
  const int64_t maxLen = data.cMaxPatternLength;
  if (at < here.size()) {
    Attempt& t = here[at];
    if (t.untried) {
      // Refused by the AB=CD test itself, which reads only closed pivots and bars.
      attemptNext_ = at + 1;
      return false;
    }
    // The record must come from the scan just before this one, because change hulls are kept for
    // two scans only.
    if (!t.again && t.lastScan + 1 == scanNo_ && t.stren[0] == r.A.PStren &&
        t.stren[1] == r.B.PStren && t.stren[2] == r.C.PStren) {
      // Pivots found since lie beyond the farthest E or F it may look at.
      const int64_t reach = int64_t{r.A.PBar} + maxLen;
      // t.pivots was the pivot count when the attempt ran, so it is the index of the first pivot
      // found since. With A on bar 100 and a maximum length of 50, a new pivot on bar 160 is out
      // of reach.
      bool still = static_cast<size_t>(t.pivots) >= L.size() ||
                   L[static_cast<size_t>(t.pivots)].PBar > reach;
      // No confirmed pattern near its bars was added, shown or hidden since.
      const int64_t lo = int64_t{v.PBar} - maxLen;
      // With v on bar 140, A on bar 100 and a maximum length of 50, a changed pattern matters if
      // its hull touches bars 90 to 150.
      if (still && reach >= changedLo_) {
        for (const std::vector<Hull>* list : {&changedBefore_, &changedNow_})
          for (const Hull& h : *list)
            if (h.hi >= lo && h.lo <= reach) still = false;
      }
      if (still) {
        // The counters move on as if the attempt had run; otherwise patterns found later would get
        // other identifiers than in a scan without carried records.
        iStoreCount += t.calls;
        data.nID += t.consumed;
        t.lastScan = scanNo_;
        attemptNext_ = at + 1;
        return false;
      }
    }
  } else {
    at = std::min(attemptNext_, here.size());
    here.insert(here.begin() + static_cast<ptrdiff_t>(at), Attempt{});
  }
  const int32_t calls0 = iStoreCount, id0 = data.nID;
  const size_t size0 = aPatterns.size();
  offsetById_ = false;
  const bool ok = plain();
  Attempt& t = here[at];
  t.a = r.A.PX;
  t.b = r.B.PX;
  t.c = r.C.PX;
  t.ext = kind;
  t.lastScan = scanNo_;
  t.pivots = static_cast<int32_t>(L.size());
  t.stren[0] = r.A.PStren;
  t.stren[1] = r.B.PStren;
  t.stren[2] = r.C.PStren;
  t.calls = iStoreCount - calls0;
  t.consumed = data.nID - id0;
  // A success, a changed list size or a match by identifier alone rules out a replay next time.
  t.again = ok || aPatterns.size() != size0 || offsetById_;
  if (t.again) firstAgain_ = std::min(firstAgain_, static_cast<size_t>(k));
  t.untried = !ok && t.calls == 0 && t.consumed == 0;
  attemptNext_ = at + 1;
  return ok;
}
