// The primary scan: partial patterns from all pivots, their completions, the pattern store,
// duplicate tests and the hiding passes over the confirmed list.
#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/qelPatEngineClass.h"
#include "rules/qelPatternsClass.h"

using Lock = std::lock_guard<qel::RecursiveLock>;

namespace {

QELPattern freshPattern() {
  QELPattern g;
  g.init();
  g.A.init();
  g.B.init();
  g.C.init();
  g.D.init();
  g.E.init();
  g.F.init();
  g.X.init();
  return g;
}

QELPivot freshPivot() {
  QELPivot p;
  p.init();
  return p;
}

int32_t clampToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Whether no pivot from `from` on has a bar before the bar of the one before it; the scans' early
// exits are sound only then.
bool inBarOrder(const TQELPivots& L, size_t from) {
  for (size_t k = from + 1; k < L.size(); ++k)
    if (L[k - 1].PBar > L[k].PBar) return false;
  return true;
}

// Each pivot's PX is its place in the list, as the rules' range tests read it.
bool atOwnPlaces(const TQELPivots& L) {
  for (size_t k = 0; k < L.size(); ++k)
    if (L[k].PX != static_cast<int32_t>(k)) return false;
  return true;
}

// Half-to-even rounding of a bar count. Counts beyond any bar are held well inside the 64-bit
// range, so the sums they go into stay defined until clampToInt32 brings them into int32.
int64_t roundBars(double x) {
  const double r = std::nearbyint(x);
  if (!(r > -9.0e18 && r < 9.0e18)) return r > 0 ? INT64_MAX / 4 : INT64_MIN / 4;
  return static_cast<int64_t>(r);
}

}  // namespace

// ------------------------------------------------------------------ building blocks

QELPattern QELEngineCL::createPartialPatternObject(double bcab, int32_t dir, int32_t a, int32_t b,
                                                   int32_t c) {
  Lock lock(critX);
  const TQELPivots& L = *pivot.pivotsArray();
  const double R = pattern->getReciprocal(bcab, data);
  double e = R, f = R;
  if (R == 2.24) {
    e = 3.618;
    f = 2.24;
  }
  const double E = e + e * data.cTolerance;
  const double F = f - f * data.cTolerance;

  QELPattern g = freshPattern();
  g.Active = true;
  g.PType = dir;
  g.BCAB = pattern->getRatio(bcab, data);
  g.CDBC = R;
  g.A = L[static_cast<size_t>(a)];
  g.B = L[static_cast<size_t>(b)];
  g.C = L[static_cast<size_t>(c)];
  g.AX = a;
  g.BX = b;
  g.CX = c;
  g.Cbar = g.C.PBar;
  const double Cv = g.C.PValue, Bv = g.B.PValue;
  if (dir == 1) {
    g.MaxY = Cv - (Cv - Bv) * E;
    g.MinY = Cv - (Cv - Bv) * F;
  } else {
    g.MaxY = Cv + (Bv - Cv) * E;
    g.MinY = Cv + (Bv - Cv) * F;
  }
  const int64_t ab = int64_t{g.B.PBar} - g.A.PBar;
  const int64_t maxLeg = data.cMaxLegLength;
  const int64_t cb = g.C.PBar;
  g.MinX = clampToInt32(cb + std::min(maxLeg, roundBars(ab * data.cCDABMinExtension)));
  g.MaxX = clampToInt32(cb + std::min(maxLeg, roundBars(ab * data.cCDABMaxExtension)));
  g.MaxEX = clampToInt32(cb + std::min(maxLeg, 3 * ab));
  g.NormX = clampToInt32(std::min(cb + ab, int64_t{g.MaxX}));
  g.Pattern = QEL_PAT_ABCD;
  g.ID = data.nID;
  return g;
}

void QELEngineCL::scanForBuildingBlocks() {
  Lock lock(critX);
  TQELPivots& L = *pivot.pivotsArray();  // strengths measured here are kept in the list
  const size_t n = L.size();
  // Each accepted partial goes in front of the list, newest first, as addPartial puts it.
  TQELPatterns accepted;
  bool barOrder = false, places = false;
  pivotOrder(barOrder, places);
  // The full rebuild takes every candidate through the plain tests.
  if (fullRebuild_) barOrder = places = false;
  for (size_t a = 0; a < n; ++a) {
    accepted.clear();
    buildingBlocksOf(a, 0, barOrder, places, accepted);
    for (const QELPattern& g : accepted) aPartialPatterns.pushNewest(g);
  }
}

void QELEngineCL::buildingBlocksOf(size_t a, size_t minC, bool barOrder, bool places,
                                   TQELPatterns& accepted) {
  TQELPivots& L = *pivot.pivotsArray();
  const size_t n = L.size();
  for (const int32_t dir : {1, -1}) {
    if (L[a].PType != dir) continue;
    if (!pivot.checkStren(data.curBar, L[a], data)) continue;
    // dir 1: A high, B low, C high; "beyond" means above A for dir 1, below for dir -1.
    auto above = [dir](double x, double y) { return dir == 1 ? x > y : x < y; };
    for (size_t b = a + 1; b < n; ++b) {
      const int64_t ab = int64_t{L[b].PBar} - L[a].PBar;
      if (ab > data.cMaxLegLength) break;
      if (above(L[b].PValue, L[a].PValue)) break;
      // With pivots in bar order, once B lies a maximum pattern length after A so does every
      // C, and the C loop ends at once for this B and every later one.
      if (barOrder && ab >= data.cMaxPatternLength) break;
      if (!(ab >= data.cMinLegLength && L[b].PType == -dir && above(L[a].PValue, L[b].PValue)))
        continue;
      const double low = L[b].PValue;
      if (places) {
        // With each pivot's PX its place in the list, the range tests of the qualification can
        // be answered here. No pivot between A and B may go past B; otherwise no C qualifies.
        const int32_t pa = static_cast<int32_t>(a), pb = static_cast<int32_t>(b);
        if (dir == 1 ? !(pivot.findLowest(std::adopt_lock, pa, pb) > low)
                     : !(pivot.findHighest(std::adopt_lock, pa, pb) < low))
          continue;
      }
      // The extreme of the pivots after B and before C, as the range test reads it.
      double between = dir == 1 ? QELPivotsCL::kNoHighest : QELPivotsCL::kNoLowest;
      int64_t cut = 0;
      for (size_t c = b + 1; c < n; ++c) {
        // Past the bar of the pivot that undercut B no C can be accepted.
        if (barOrder && cut != 0 && L[c].PBar > cut) break;
        if (2 * ab < int64_t{L[c].PBar} - L[b].PBar) break;
        if (above(L[c].PValue, L[a].PValue)) break;
        if (above(low, L[c].PValue) && cut == 0) cut = L[c].PBar;
        if (std::llabs(int64_t{L[c].PBar} - L[a].PBar) >= data.cMaxPatternLength) break;
        // The pending-identifier test is left out: it would refuse every further candidate
        // once a pending pattern carries identifier 0.
        const bool clear = !places || (dir == 1 ? between < L[c].PValue : between > L[c].PValue);
        const bool accept = c >= minC && L[c].PType == dir && above(L[a].PValue, L[c].PValue) &&
                            above(L[c].PValue, low) && (cut == 0 || cut == L[c].PBar) &&
                            clear && pattern->checkForPartialPattern(L[a], L[b], L[c], data);
        if (dir == 1 ? L[c].PValue > between : L[c].PValue < between) between = L[c].PValue;
        if (accept) {
          // The ratio only for the accepted few, not for every C tried.
          const double den = dir == 1 ? L[a].PValue - L[b].PValue : L[b].PValue - L[a].PValue;
          const double num = dir == 1 ? L[c].PValue - L[b].PValue : L[b].PValue - L[c].PValue;
          const double r = den != 0.0 ? num / den : 0.0;
          accepted.push_back(createPartialPatternObject(r, dir, static_cast<int32_t>(a),
                                                        static_cast<int32_t>(b),
                                                        static_cast<int32_t>(c)));
          data.nID += 1;
        }
      }
    }
  }
}

// The pivot list does not change during a scan (only strengths are measured), so its order is
// looked at once per scan rather than by every step that relies on it.
void QELEngineCL::pivotOrder(bool& barOrder, bool& places) {
  const TQELPivots& L = *pivot.pivotsArray();
  if (!scanning_ || orderFor_ != L.size()) {
    if (fullRebuild_ || L.size() < orderSeen_) {
      barOrder_ = inBarOrder(L, 0);
      ownPlaces_ = atOwnPlaces(L);
      orderSeen_ = fullRebuild_ ? 0 : L.size();
    } else {
      // Pivots are only appended, their bars and places never change (as the pivots' range
      // tables also hold): only the new ones need looking at, beside the last one seen.
      const size_t from = orderSeen_ > 0 ? orderSeen_ - 1 : 0;
      if (orderSeen_ == 0) barOrder_ = ownPlaces_ = true;
      barOrder_ = barOrder_ && inBarOrder(L, from);
      for (size_t k = orderSeen_; k < L.size() && ownPlaces_; ++k)
        ownPlaces_ = L[k].PX == static_cast<int32_t>(k);
      orderSeen_ = L.size();
    }
    orderFor_ = scanning_ ? L.size() : SIZE_MAX;
  }
  barOrder = barOrder_;
  places = ownPlaces_;
}

// ------------------------------------------------------------------ confirmed scan

void QELEngineCL::scanForConfirmed(bool bonce) {
  Lock lock(critX);
  const TQELPivots& L = *pivot.pivotsArray();
  const size_t n = L.size();
  if (n == 0) return;
  const size_t first = bonce ? n - 1 : 0;

  // Attempts are carried only over pivots in bar order at their own places.
  bool barOrder = false, places = false;
  pivotOrder(barOrder, places);
  const bool orderly = first == 0 && barOrder && places;
  if (!orderly) {
    attempts_.clear();
    attemptsPruned_ = 0;
  }
  // Effects per pivot are kept for the next scan in a carried primary scan; the first `start`
  // pivots' effects are already the last scan's.
  size_t start = first;
  tracking_ = carry_ && orderly && closedAt_.size() == aPartialPatterns.size();
  if (tracking_) {
    start = frozen_;
    // The effects of the pivots before `start` are the last scan's (frozenPivots made sure it
    // summed them); they wrap as the 32-bit counters do.
    if (start == 0) sumsAt_.assign(1, Sums{});
    // Pivots come one at a time: room for a few more, not twice as many (while a list is
    // moved, both copies are held).
    if (sumsAt_.capacity() < n + 1) sumsAt_.reserve(n + 1 + n / 16);
    sumsAt_.resize(n + 1);
    data.nID += static_cast<int32_t>(sumsAt_[start].events);
    iStoreCount += static_cast<int32_t>(sumsAt_[start].calls);
    firstAgain_ = SIZE_MAX;
    // The log holds the closings before `start` that stay; this scan's follow.
    if (closedLogFrom_ > start) {
      closedLog_.clear();
      closedLogFrom_ = start;
    }
  } else {
    closedLog_.clear();
    closedLogFrom_ = SIZE_MAX;
    closedAt_.clear();
    extRel_.clear();
  }

  // One partial against one pivot, as the scan takes them: pivots oldest first, for each the
  // partials in list order. Partials appended while a pivot is visited wait for the next one.
  auto visit = [&](const QELPivot& v, int32_t want, size_t i) {
    counts_.visits += 1;
    // Records do not move when extensions are added, so r stays valid.
    const QELPartialList::Rec& r = aPartialPatterns.rec(i);
    if (!r.Active || r.PType != want) return;
    if (r.Pattern == QEL_PAT_ABCD) {
      const bool reached = want == -1 ? v.PValue >= r.C.PValue + (r.B.PValue - r.A.PValue)
                                      : v.PValue <= r.C.PValue - (r.A.PValue - r.B.PValue);
      if (!(data.showSHARK || data.show50 || reached)) return;
      if (!(v.PBar > r.MaxX) && !(v.PBar > r.Cbar)) return;
    } else if (r.Pattern == QEL_PAT_ABCD_EXT) {
      if (!(v.PBar > r.MaxEX) && !(v.PBar > r.Cbar)) return;
    } else {
      return;
    }
    // Only the changes that are kept are made, in place in the list; the tests and the store
    // never touch the partial list, so r stays valid through them.
    if (r.Pattern == QEL_PAT_ABCD) {
      if (v.PBar > r.MaxX) {
        // The AB=CD window has closed: go on waiting as an extension.
        aPartialPatterns.rec(i).Active = false;
        QELPattern e = aPartialPatterns[i];
        e.Active = true;
        e.Drawn = false;
        e.Pattern = QEL_PAT_ABCD_EXT;
        e.isExt = true;
        e.ID = data.nID;
        data.nID += 1;
        if (tracking_) {
          closedAt_[i] = v.PX;
          closedLog_.emplace_back(v.PX, static_cast<uint32_t>(i));
          closedAt_.push_back(INT32_MAX);
          extRel_.push_back(e.ID - static_cast<int32_t>(bbCount_));
        }
        addPartialPush(e);
      } else if (v.PBar > r.Cbar) {
        if (completion(r, aPartialPatterns.id(i), v, false, orderly)) {
          aPartialPatterns.rec(i).Drawn = false;
          aPartialPatterns.setId(i, data.nID);
          if (tracking_) touched_.push_back(i);
          data.nID += 1;
        }
      }
    } else if (r.Pattern == QEL_PAT_ABCD_EXT) {
      if (v.PBar > r.MaxEX) {
        QELPartialList::Rec& q = aPartialPatterns.rec(i);
        q.isExt = true;
        q.Active = false;
        if (tracking_) {
          closedAt_[i] = v.PX;
          closedLog_.emplace_back(v.PX, static_cast<uint32_t>(i));
        }
      } else if (v.PBar > r.Cbar) {
        if (completion(r, aPartialPatterns.id(i), v, true, orderly)) {
          QELPartialList::Rec& q = aPartialPatterns.rec(i);
          q.isExt = true;
          q.Drawn = false;
          aPartialPatterns.setId(i, data.nID);
          if (tracking_) {
            touched_.push_back(i);
            oddExt_.push_back(static_cast<uint32_t>(i - aPartialPatterns.partials()));
          }
          data.nID += 1;
        }
      }
    }
  };

  if (fullRebuild_ || (first == 0 && !barOrder)) {
    tracking_ = false;
    closedLogFrom_ = SIZE_MAX;
    for (size_t k = first; k < n; ++k) {
      const QELPivot v = L[k];
      if (v.PType != 1 && v.PType != -1) continue;
      const size_t count = aPartialPatterns.size();
      for (size_t i = 0; i < count; ++i) visit(v, -v.PType, i);
    }
    return;
  }

  // With pivots in bar order a partial has nothing to do with a pivot until the pivot lies past
  // its C (or its window), and nothing more once it is inactive. So each pivot needs only the
  // live partials of its direction, kept in list order; the rest are passed over unvisited, as
  // a visit would leave them and the lists unchanged.
  //
  // A partial can only complete on pivots whose CD leg has the right length, and only while
  // no pivot since C has gone as far as C: the AB=CD test refuses a D once one has, and the
  // range only grows. Outside those stretches a visit can do nothing but close the window, so
  // such a partial sleeps until its window closes.
  const bool ownPlaces = first == 0 && places;
  // The first place after j whose price reaches j's price (upwards for bull), looked for only
  // up to the last pivot on or before `until` (n for none that far): once pivots lie past a
  // partial's window, every visit is made whether it is spent or not.
  auto reach = [&](size_t j, bool bull, int64_t until) -> size_t {
    const double x = L[j].PValue;
    for (size_t k = j + 1; k < n && int64_t{L[k].PBar} <= until; ++k)
      if (bull ? !(L[k].PValue < x) : !(L[k].PValue > x)) return k;
    return n;
  };
  constexpr int64_t kNever = INT64_MAX;
  std::vector<Track>& track = track_;
  // The bar a pivot must pass to be of use to partial r; kNever when none can be.
  auto usefulAfter = [&](const QELPartialList::Rec& r, Track& t) -> int64_t {
    const int64_t cbar = r.Cbar;
    if (!ownPlaces || r.C.PBar != r.Cbar) return cbar;
    if (r.Pattern == QEL_PAT_ABCD_EXT) {
      if (r.A.PBar > cbar) return cbar;
      return std::max<int64_t>(cbar, int64_t{r.A.PBar} + data.cMinPatternLength - 1);
    }
    // The CD leg must last from ab x min to ab x max bars, as the AB=CD test measures it.
    const double ab = std::abs(static_cast<double>(r.B.PBar) - r.A.PBar);
    const double lo = ab * data.cCDABMinExtension, hi = ab * data.cCDABMaxExtension;
    if (!(lo <= 1e15) || !(hi >= 1.0)) return kNever;
    int64_t m = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(lo)));
    while (m > 1 && lo <= static_cast<double>(m - 1)) --m;
    while (!(lo <= static_cast<double>(m))) ++m;
    if (hi < 1e15) {
      int64_t x = static_cast<int64_t>(std::floor(hi));
      while (!(static_cast<double>(x) <= hi)) --x;
      while (static_cast<double>(x + 1) <= hi) ++x;
      if (x < m) return kNever;
      // Past INT32_MAX no pivot's bar is after it, as beyond it.
      t.lastBar = static_cast<int32_t>(std::min<int64_t>(cbar + x, INT32_MAX));
    }
    return cbar + m - 1;
  };

  using Start = std::pair<int32_t, uint32_t>;  // (bar the pivot must pass, partial index)
  std::vector<Start>& waiting = waiting_;
  waiting.clear();
  std::vector<uint32_t> live[2], fresh[2], kept;  // [0] bullish partials, [1] bearish
  size_t registered = 0;
  // Every bar waited for is at most a window's closing bar, which is a 32-bit field.
  auto wait = [&](int32_t bar, size_t i) {
    waiting.emplace_back(bar, static_cast<uint32_t>(i));
    std::push_heap(waiting.begin(), waiting.end(), std::greater<Start>());
  };
  auto enrolOne = [&](size_t i) {
    const QELPartialList::Rec& r = aPartialPatterns.rec(i);
    if (!r.Active || (r.PType != 1 && r.PType != -1)) return;
    Track& t = track[i];
    t = Track{};
    if (r.Pattern == QEL_PAT_ABCD) t.closeBar = r.MaxX;
    else if (r.Pattern == QEL_PAT_ABCD_EXT) t.closeBar = r.MaxEX;
    else return;
    {
      const int64_t useful = usefulAfter(r, t);
      if (ownPlaces) {
        const int32_t cx = r.C.PX;
        const double C = r.C.PValue;
        if (cx >= 0 && static_cast<size_t>(cx) < n && L[static_cast<size_t>(cx)].PValue == C) {
          const bool bull = r.PType == 1;
          if (bull ? !(QELPivotsCL::kNoHighest < C) : !(QELPivotsCL::kNoLowest > C)) {
            t.deadFrom = 0;
          } else {
            const size_t j = reach(static_cast<size_t>(cx), bull, t.closeBar);
            if (j < n) t.deadFrom = static_cast<int32_t>(j + 1);
          }
        }
      }
      if (useful == kNever) t.deadFrom = 0;
      wait(useful == kNever ? t.closeBar
                            : static_cast<int32_t>(std::min<int64_t>(useful, t.closeBar)),
           i);
    }
  };
  auto enrol = [&](size_t upTo) {
    if (track.capacity() < upTo) track.reserve(upTo + upTo / 16);  // as sumsAt_
    if (track.size() < upTo) track.resize(upTo);
    for (; registered < upTo; ++registered) enrolOne(registered);
  };
  waiting.reserve(aPartialPatterns.size());
  if (tracking_ && start > 0) {
    // Only the partials still open at the first pivot run again take part.
    if (track.size() < aPartialPatterns.size()) track.resize(aPartialPatterns.size());
    if (openNowValid_) {
      for (const uint32_t i : openNow_)
        if (closedAt_[i] == INT32_MAX) enrolOne(i);
    } else {
      for (size_t i = 0; i < closedAt_.size(); ++i)
        if (closedAt_[i] == INT32_MAX) enrolOne(i);
    }
    registered = aPartialPatterns.size();
  }
  enrol(aPartialPatterns.size());
  for (size_t k = start; k < n; ++k) {
    const QELPivot v = L[k];
    const int32_t events0 = data.nID, calls0 = iStoreCount;
    const size_t parts0 = aPartialPatterns.size();
    struct Effects {
      QELEngineCL& e;
      size_t k;
      int32_t events0, calls0;
      size_t parts0;
      ~Effects() {
        if (!e.tracking_) return;
        const Sums before = e.sumsAt_[k];
        e.sumsAt_[k + 1] = {
            before.events + (static_cast<uint32_t>(e.data.nID) - static_cast<uint32_t>(events0)),
            before.calls + (static_cast<uint32_t>(e.iStoreCount) - static_cast<uint32_t>(calls0)),
            before.ext + static_cast<uint32_t>(e.aPartialPatterns.size() - parts0)};
      }
    } effects{*this, k, events0, calls0, parts0};
    while (!waiting.empty() && waiting.front().first < v.PBar) {
      const uint32_t i = waiting.front().second;
      std::pop_heap(waiting.begin(), waiting.end(), std::greater<Start>());
      waiting.pop_back();
      fresh[aPartialPatterns.rec(i).PType == 1 ? 0 : 1].push_back(i);
    }
    for (int side = 0; side < 2; ++side) {
      if (fresh[side].empty()) continue;
      std::sort(fresh[side].begin(), fresh[side].end());
      const size_t mid = live[side].size();
      live[side].insert(live[side].end(), fresh[side].begin(), fresh[side].end());
      std::inplace_merge(live[side].begin(), live[side].begin() + static_cast<ptrdiff_t>(mid),
                         live[side].end());
      fresh[side].clear();
    }
    if (v.PType != 1 && v.PType != -1) continue;
    const int32_t want = -v.PType;
    std::vector<uint32_t>& list = live[want == 1 ? 0 : 1];
    kept.clear();
    for (const uint32_t i : list) {
      const Track& t = track[i];
      const bool spent = static_cast<int64_t>(k) >= t.deadFrom || v.PBar > t.lastBar;
      if (spent && !(v.PBar > t.closeBar)) {
        wait(t.closeBar, i);
        continue;
      }
      visit(v, want, i);
      if (aPartialPatterns.rec(i).Active) kept.push_back(i);
    }
    list.swap(kept);
    enrol(aPartialPatterns.size());
  }
}

bool QELEngineCL::storePattern(QELPivot a, QELPivot b, QELPivot c, QELPivot d, int32_t id,
                               int32_t PType, bool isExt) {
  Lock lock(critX);
  iStoreCount += 1;
  QELPattern P = freshPattern();
  P.Active = true;
  P.PStart = a.PBar;
  P.PEnd = d.PBar;
  P.A = a;
  P.B = b;
  P.C = c;
  P.D = d;
  P.ID = id;
  P.PType = PType;
  P.Pattern = isExt ? QEL_PAT_ABCD_EXT : QEL_PAT_ABCD;
  P.isExt = isExt;
  const double ab = std::fabs(a.PValue - b.PValue);
  P.BCAB = ab != 0.0 ? pattern->getRatio(std::fabs(c.PValue - b.PValue) / ab, data) : 0.0;
  P.CDBC = pattern->getReciprocalAlt(a, b, c, d, data, P.Pattern == QEL_PAT_ABCD_EXT);
  P.Drawn = true;
  P.Bold = false;

  QELPattern P2 = P;  // the plain AB=CD
  const bool reached = PType == 1 ? d.PValue <= c.PValue - (a.PValue - b.PValue)
                                  : d.PValue >= c.PValue + (b.PValue - a.PValue);
  // Only the XABCD search needs CD as long as AB; a Shark may grow from a shorter CD.
  if (reached) pattern->scanForAltPattern(P, data, false);
  if (P.Pattern == QEL_PAT_ABCD) pattern->isShark(P, data, freshPivot());
  pattern->isFiveOh(P, data, freshPivot());
  if (P.Pattern == QEL_PAT_ABCD_EXT) return false;  // an extension is stored only beside a derived pattern
  const int64_t span = std::llabs(int64_t{P.PStart} - P.D.PBar);
  if (span > data.cMaxPatternLength || span < data.cMinPatternLength) return false;
  if (!checkPendingSharedLegs(P)) return false;

  if (P.Pattern == P2.Pattern) {
    if (!reached) return false;
    if (!pattern->checkFinalABCDPattern(P, a, b, c, d, data)) return false;
    pattern->createABCDZoneRatios(P, data);
    if (getPatternOffset(P) != -1) return false;
    addPattern(P);
    return true;
  }

  if (P.Pattern != QEL_PAT_ABCD) {
    P.ID = data.nID;
    data.nID += 1;
  }
  if (getPatternOffset(P) != -1) return false;
  addPattern(P);
  // The companion: an AB=CD must itself qualify; an extension is stored as it is.
  if (P2.Pattern == QEL_PAT_ABCD) {
    if (!reached) return false;
    if (!pattern->checkFinalABCDPattern(P2, a, b, c, d, data)) return false;
    pattern->createABCDZoneRatios(P2, data);
  }
  if (getPatternOffset(P2) != -1) return false;
  addPattern(P2);
  return true;
}

namespace {
const QELPivot* const* sharedPoints(const QELPattern& g, const QELPivot* (&out)[6]) {
  out[0] = &g.A;
  out[1] = &g.B;
  out[2] = &g.C;
  out[3] = &g.D;
  out[4] = &g.E;
  out[5] = &g.X;
  return out;
}

// Points of a that lie on a bar of a point of b (each match counted), without the engine's
// lock: the callers hold it.
int32_t sharedLegsOf(const QELPattern& a, const QELPattern& b) {
  const QELPivot* pa[6];
  const QELPivot* pb[6];
  sharedPoints(a, pa);
  sharedPoints(b, pb);
  const int32_t bars[6] = {pb[0]->PBar, pb[1]->PBar, pb[2]->PBar,
                           pb[3]->PBar, pb[4]->PBar, pb[5]->PBar};
  int32_t count = 0;
  for (const QELPivot* p : pa) {
    if (p->PValue == 0.0 || p->PBar <= 0) continue;
    for (const int32_t q : bars) count += q == p->PBar;
  }
  return count;
}
}  // namespace

int32_t QELEngineCL::getSharedLegs(const QELPattern& a, const QELPattern& b) const {
  Lock lock(critX);
  return sharedLegsOf(a, b);
}

namespace {
bool sameSpan(const QELPattern& a, const QELPattern& b) {
  return a.PStart == b.PStart && a.PEnd == b.PEnd;
}
}  // namespace

// Whether a pattern of the list is a duplicate of g. A duplicate shares points with g or has
// its span: only such patterns need asking.
template <class Pred>
bool QELEngineCL::anyDuplicate(const QELPattern& g, Pred&& duplicate) {
  if (patternIndex()) {
    overlapping(g, true);
    const size_t n = aPatterns.size();
    for (const int32_t o : candidates_)
      if (duplicate(aPatterns[n - 1 - static_cast<size_t>(o)])) return true;
    return false;
  }
  for (const QELPattern& p : aPatterns)
    if (duplicate(p)) return true;
  return false;
}

bool QELEngineCL::isADuplicate(const QELPattern& g, int32_t pattern_) {
  Lock lock(critX);
  auto duplicate = [&](const QELPattern& p) {
    const bool span = sameSpan(g, p);
    const bool twin = p.Active && qelpat::twinTypes(pattern_, p.Pattern);
    return (twin || pattern_ == p.Pattern || span) && (sharedLegsOf(g, p) > 2 || span);
  };
  return anyDuplicate(g, duplicate);
}

bool QELEngineCL::isADuplicateShark(const QELPattern& g, int32_t pattern_) {
  Lock lock(critX);
  if (pattern_ != QEL_PAT_SHARK) return false;
  auto duplicate = [&](const QELPattern& p) {
    return p.Pattern == QEL_PAT_SHARK && p.Active && (sharedLegsOf(g, p) >= 4 || sameSpan(g, p));
  };
  return anyDuplicate(g, duplicate);
}

bool QELEngineCL::checkPendingSharedLegs(const QELPattern& h) {
  Lock lock(critX);
  // Called for every completion against the whole confirmed list: h's bars are taken once,
  // a point outside their range cannot match, and the count stops once it is over the limit.
  // The answer is whether any pattern is over the limit, so the order they are tried in does
  // not matter.
  const int32_t hb[6] = {h.A.PBar, h.B.PBar, h.C.PBar, h.D.PBar, h.E.PBar, h.X.PBar};
  // Points on bar 0 or before are never counted, so h's unset points (bar 0) set no bound.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (const int32_t q : hb) {
    if (q <= 0) continue;
    lo = std::min(lo, q);
    hi = std::max(hi, q);
  }
  const int32_t limit = data.cPointsShared;
  auto over = [&](const QELPattern& p) {
    const QELPivot* pp[6] = {&p.A, &p.B, &p.C, &p.D, &p.E, &p.X};
    int32_t count = 0;
    for (const QELPivot* x : pp) {
      const int32_t bar = x->PBar;
      if (bar < lo || bar > hi || bar <= 0 || x->PValue == 0.0) continue;
      for (const int32_t q : hb) count += q == bar;
      if (count > limit) return true;
    }
    return false;
  };
  // Only patterns with a point on one of h's bars can be over the limit.
  if (limit >= 0 && patternIndex()) {
    overlapping(h, false);
    const size_t n = aPatterns.size();
    for (const int32_t o : candidates_) {
      const QELPattern& p = aPatterns[n - 1 - static_cast<size_t>(o)];
      if (h.Pattern <= p.Pattern && over(p)) return false;
    }
    return true;
  }
  for (const QELPattern& p : aPatterns) {
    if (h.Pattern > p.Pattern) continue;
    if (over(p)) return false;
  }
  return true;
}

int32_t QELEngineCL::getPatternOffset(const QELPattern& g) {
  Lock lock(critX);
  if (patternIndex()) return offsetIndexed(g);
  for (size_t i = 0; i < aPatterns.size(); ++i) {
    const QELPattern& p = aPatterns[i];
    if (sameSpan(g, p) || (g.ID == p.ID && g.Pattern == p.Pattern)) {
      offsetById_ = offsetById_ || std::none_of(aPatterns.begin(), aPatterns.end(),
                                                [&](const QELPattern& q) { return sameSpan(g, q); });
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

bool QELEngineCL::isInPatterns(int32_t id) {
  Lock lock(critX);
  if (patternIndex()) return index_.holdsId(id);
  for (const QELPattern& p : aPatterns)
    if (p.ID == id) return true;
  return false;
}

bool QELEngineCL::isInPending(int32_t id) const {
  Lock lock(critX);
  for (const QELPattern& p : aPendingPatterns)
    if (p.ID == id) return true;
  return false;
}

bool QELEngineCL::isActive(QELPattern& g) {
  Lock lock(critX);
  if (!g.Active) return false;
  const int sw = qelpat::showSwitchOf(g.Pattern);
  const bool shown = sw < 0 || data.*kSwitchFields[sw];
  if ((g.PType == 1 && !data.bDoBullish) || (g.PType == -1 && !data.bDoBearish) || !shown) {
    g.Active = false;
    g.Drawn = false;
    return false;
  }
  return true;
}

namespace {
bool samePivot(const QELPivot& a, const QELPivot& b) {
  return a.PType == b.PType && a.PValue == b.PValue && a.PBar == b.PBar && a.PStren == b.PStren &&
         a.PX == b.PX;
}
void hide(QELPattern& g) {
  g.Active = false;
  g.Drawn = false;
}
}  // namespace

bool QELEngineCL::isSame(const QELPattern& a, const QELPattern& b) const {
  Lock lock(critX);
  TPatternDef fa, fb;
  qelPatternToFlat(a, fa);
  qelPatternToFlat(b, fb);
  // The flat form leaves out some fields; compare those on their own.
  return fa == fb && a.BCAB == b.BCAB && a.FEDE == b.FEDE && samePivot(a.A, b.A) &&
         samePivot(a.B, b.B) && samePivot(a.C, b.C) && samePivot(a.D, b.D) &&
         samePivot(a.E, b.E) && samePivot(a.F, b.F) && samePivot(a.X, b.X) && a.AX == b.AX &&
         a.BX == b.BX && a.CX == b.CX && a.DX == b.DX && a.EX == b.EX && a.FX == b.FX &&
         a.XX == b.XX && a.Cbar == b.Cbar && a.MaxEX == b.MaxEX && a.NormX == b.NormX &&
         a.LCBar == b.LCBar && a.LCValue == b.LCValue && a.BC == b.BC && a.AB1618 == b.AB1618 &&
         a.maxPot == b.maxPot && a.minPot == b.minPot && a.Drawn == b.Drawn &&
         a.Bold == b.Bold && a.MaxExceeded == b.MaxExceeded && a.isExt == b.isExt;
}

namespace {
// Every place of the list in order, as the plain and the index forms take them.
struct AllPlaces {
  size_t n;
  template <class F>
  void operator()(F&& f) const {
    for (size_t i = 0; i < n; ++i) f(i);
  }
};
}  // namespace

// The first hiding pass of every form: for each place i that `steps(f)` names (f(i), in list
// order), the pattern's display filter, alignment, anchor strength and span, then the overlaps
// of one type with the patterns `each(P, i, f)` names (f(j) for each place j, in list order).
template <class Steps, class Each>
void QELEngineCL::hidingPassOne(Steps&& steps, Each&& each) {
  steps([&](size_t i) {
    QELPattern P = aPatterns[i];
    if (P.Pattern == QEL_PAT_SHARK && !data.showSHARK) hide(P);
    isActive(P);
    if (data.strictABCD && P.Pattern == QEL_PAT_ABCD && P.Active) {
      const QELPivot a = P.A, b = P.B, c = P.C, d = P.D;
      pattern->checkABCDAlignment(P, data, a, b, c, d, 1);
    }
    if (P.Active) P.Active = pivot.checkPivotStrength(P, -99);
    if (P.Active) {
      const int64_t span = std::llabs(int64_t{P.PStart} - P.PEnd);
      if (span > data.cMaxPatternLength || span < data.cMinPatternLength) P.Active = false;
    }
    if (P.Active) {
      each(P, i, [&](size_t j) {
        QELPattern Q = aPatterns[j];
        isActive(Q);
        if (Q.ID != P.ID && Q.Pattern == P.Pattern && Q.Active && sharedLegsOf(Q, P) > 3) {
          // The later one loses; with extension allowed the earlier one.
          if (Q.PEnd != P.PEnd) {
            const bool qLater = Q.PEnd > P.PEnd;
            if (qLater != data.bAllowExtend)
              hide(Q);
            else
              hide(P);
          }
          aPatterns[j] = Q;
        }
      });
    }
    aPatterns[i] = P;
  });
}

// The second (Inside) and third passes of every form, over the pairs of each pattern P at the
// places `steps` names with those `each(P, i, f)` names. Second: a pattern lying inside another
// is hidden. Third: of two patterns sharing too many points the shorter is hidden.
template <bool Inside, class Steps, class Each>
void QELEngineCL::hidingPairPass(Steps&& steps, Each&& each) {
  steps([&](size_t i) {
    QELPattern P = aPatterns[i];
    if (!P.Active) return;
    each(P, i, [&](size_t j) {
      QELPattern Q = aPatterns[j];
      if (!Q.Active || Q.ID == P.ID) return;
      if constexpr (Inside) {
        if (P.PStart <= Q.PStart && Q.PEnd <= P.PEnd) {
          hide(Q);
          aPatterns[j] = Q;
        } else if (Q.PStart <= P.PStart && P.PEnd <= Q.PEnd) {
          hide(P);
          aPatterns[i] = P;
        }
      } else if (sharedLegsOf(P, Q) > data.cPointsShared) {
        const int64_t spanP = int64_t{P.PEnd} - P.PStart;
        const int64_t spanQ = int64_t{Q.PEnd} - Q.PStart;
        if (spanQ < spanP) {
          hide(Q);
          aPatterns[j] = Q;
        } else {
          hide(P);
          aPatterns[i] = P;
        }
      }
    });
  });
}

// The same passes, each comparing a pattern only with those that can touch it: patterns that
// share a point with it (passes 1 and 3) or whose span may hold it or lie inside it (pass 2): a
// comparison with any other leaves both unchanged. The ones compared are taken in list order.
void QELEngineCL::hideAndAdjust() {
  Lock lock(critX);
  if (data.cPointsShared < 0 || !patternIndex()) {
    hideAndAdjustPlain();
    return;
  }
  const size_t n = aPatterns.size();
  std::vector<size_t> near;
  auto sharing = [&](const QELPattern& g, size_t from) { sharingFrom(g, n, from, near); };
  // Pass 1: display filter, alignment, anchor strength, span, and overlaps of one type.
  const AllPlaces all{n};
  hidingPassOne(all, [&](const QELPattern& P, size_t, auto&& f) {
    sharing(P, 0);
    for (const size_t j : near) f(j);
  });
  // Pass 2: a pattern lying inside another is hidden. Spans run forwards here; a pattern whose
  // span runs backwards sends the pass to its plain form.
  if (data.bHideInside) {
    std::vector<std::pair<int32_t, size_t>> starts(n);
    int64_t longest = 0;
    bool forwards = true;
    for (size_t j = 0; j < n; ++j) {
      const QELPattern& q = aPatterns[j];
      starts[j] = {q.PStart, j};
      forwards = forwards && q.PStart <= q.PEnd;
      longest = std::max(longest, int64_t{q.PEnd} - q.PStart);
    }
    std::sort(starts.begin(), starts.end());
    hidingPairPass<true>(all, [&](const QELPattern& P, size_t, auto&& f) {
      near.clear();
      if (forwards) {
        // Q inside P starts within P; P inside Q means Q starts at most `longest` before P ends.
        const int64_t from = std::min<int64_t>(P.PStart, int64_t{P.PEnd} - longest);
        auto it = std::lower_bound(
            starts.begin(), starts.end(),
            std::pair<int32_t, size_t>{static_cast<int32_t>(std::max<int64_t>(from, INT32_MIN)),
                                       0});
        for (; it != starts.end() && it->first <= P.PEnd; ++it) near.push_back(it->second);
        std::sort(near.begin(), near.end());
      } else {
        for (size_t j = 0; j < n; ++j) near.push_back(j);
      }
      for (const size_t j : near) f(j);
    });
  }
  // Pass 3: of two patterns sharing too many points the shorter is hidden.
  hidingPairPass<false>(all, [&](const QELPattern& P, size_t, auto&& f) {
    sharing(P, 1);
    for (const size_t j : near) f(j);
  });
}

// The passes after a carried primary scan that put m new patterns at the front of a list the
// last scan left as the passes leave it. Two patterns that were both there and both shown then
// pass every comparison unchanged: the last scan compared them (or its plain form would have,
// with the same result) on the same fields, and nothing shows a hidden pattern again; a
// pattern's own filters give what they gave. So only the steps of the new patterns, and of the
// one first in the list before (the third pass never compared others with it), are made in
// full; of the other patterns only their comparisons with those, in the order of the plain form.
void QELEngineCL::sharingFrom(const QELPattern& g, size_t n, size_t from, std::vector<size_t>& near) {
  overlapping(g, false);
  near.clear();
  for (const int32_t o : candidates_) {
    const size_t j = n - 1 - static_cast<size_t>(o);
    if (j >= from) near.push_back(j);
  }
  std::sort(near.begin(), near.end());
}

void QELEngineCL::hideAndAdjustNew(size_t m) {
  const size_t n = aPatterns.size();
  if (m == 0 || n == 0) return;
  const size_t full = std::min(n, m + 1);
  std::vector<size_t> near;
  auto sharing = [&](const QELPattern& g, size_t from) { sharingFrom(g, n, from, near); };
  auto nested = [](const QELPattern& a, const QELPattern& b) {
    return (a.PStart <= b.PStart && b.PEnd <= a.PEnd) || (b.PStart <= a.PStart && a.PEnd <= b.PEnd);
  };
  // (place of an older pattern, place of one of the first `full` it meets), sorted.
  std::vector<std::pair<size_t, size_t>> pairs;
  auto sharingPairs = [&](size_t from) {
    pairs.clear();
    for (size_t j = from; j < full; ++j) {
      sharing(aPatterns[j], 0);
      for (const size_t i : near)
        if (i >= full) pairs.emplace_back(i, j);
    }
    std::sort(pairs.begin(), pairs.end());
  };
  auto steps = [&](auto&& f) {
    for (size_t i = 0; i < full; ++i) f(i);
    for (size_t k = 0; k < pairs.size(); ++k)
      if (k == 0 || pairs[k].first != pairs[k - 1].first) f(pairs[k].first);
  };
  auto partners = [&](size_t i, auto&& f) {
    auto it = std::lower_bound(pairs.begin(), pairs.end(), std::pair<size_t, size_t>{i, 0});
    for (; it != pairs.end() && it->first == i; ++it) f(it->second);
  };
  // Pass 1: display filter, alignment, anchor strength, span, and overlaps of one type.
  sharingPairs(0);
  hidingPassOne(steps, [&](const QELPattern& P, size_t i, auto&& f) {
    if (i >= full) return partners(i, f);
    sharing(P, 0);
    for (const size_t j : near) f(j);
  });
  // Pass 2: a pattern lying inside another is hidden.
  if (data.bHideInside) {
    pairs.clear();
    for (size_t j = 0; j < full; ++j)
      for (size_t i = full; i < n; ++i)
        if (nested(aPatterns[i], aPatterns[j])) pairs.emplace_back(i, j);
    std::sort(pairs.begin(), pairs.end());
    hidingPairPass<true>(steps, [&](const QELPattern& P, size_t i, auto&& f) {
      if (i >= full) return partners(i, f);
      near.clear();
      for (size_t j = 0; j < n; ++j)
        if (nested(P, aPatterns[j])) near.push_back(j);
      for (const size_t j : near) f(j);
    });
  }
  // Pass 3: of two patterns sharing too many points the shorter is hidden; the first in the
  // list is never the one compared with.
  sharingPairs(1);
  hidingPairPass<false>(steps, [&](const QELPattern& P, size_t i, auto&& f) {
    if (i >= full) return partners(i, f);
    sharing(P, 1);
    for (const size_t j : near) f(j);
  });
}

void QELEngineCL::hideAndAdjustPlain() {
  Lock lock(critX);
  const size_t n = aPatterns.size();
  // Pass 1: display filter, alignment, anchor strength, span, and overlaps of one type.
  const AllPlaces all{n};
  hidingPassOne(all, [n](const QELPattern&, size_t, auto&& f) {
    for (size_t j = 0; j < n; ++j) f(j);
  });
  // Pass 2: a pattern lying inside another is hidden.
  if (data.bHideInside) {
    hidingPairPass<true>(all, [n](const QELPattern&, size_t, auto&& f) {
      for (size_t j = 0; j < n; ++j) f(j);
    });
  }
  // Pass 3: of two patterns sharing too many points the shorter is hidden. The first pattern
  // in the list is never the one compared with.
  hidingPairPass<false>(all, [n](const QELPattern&, size_t, auto&& f) {
    for (size_t j = 1; j < n; ++j) f(j);
  });
}

int32_t QELEngineCL::checkConfirmedAlert() {
  Lock lock(critX);
  const int64_t cur = quote.getCurrentBar();
  for (const QELPattern& p : aPatterns) {
    if (p.Active && std::llabs(int64_t{p.PEnd} - cur) < 3) {
      iConfirmedPatAlert = p.PType == 1 ? p.Pattern : -p.Pattern;
      return 1;
    }
  }
  return 0;
}
