// The carried state of the primary scan (engine/qelScanCarry.h) and the engine's code that
// reuses it: the building blocks carried over, the first pivot whose visits may differ, and the
// completion attempts worked out again only when something they read has changed.
#include "engine/qelScanCarry.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "engine/qelPatEngineClass.h"
#include "rules/qelPatternsClass.h"

QELScanCarry::Hull QELScanCarry::hullOf(const QELPattern& p) {
  Hull h{std::min(p.PStart, p.PEnd), std::max(p.PStart, p.PEnd)};
  for (const QELPivot* x : {&p.A, &p.B, &p.C, &p.D, &p.E, &p.F, &p.X}) {
    if (x->PBar <= 0) continue;
    h.lo = std::min<int64_t>(h.lo, x->PBar);
    h.hi = std::max<int64_t>(h.hi, x->PBar);
  }
  return h;
}

void QELEngineCL::noteChange(const QELPattern& p) {
  const Hull h = hullOf(p);
  changedNow_.push_back(h);
  changedLo_ = std::min(changedLo_, h.lo);
}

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
    hiddenValid_ = false;
    return;
  }
  std::vector<double> settings = settingsPrint();
  // Changed settings, or a confirmed list handed out to be changed since the last scan
  // (getPatternList), start again from nothing. NaN settings never compare equal, so they are
  // never carried.
  if (!carriedValid_ || settings != carriedSettings_) {
    attempts_.clear();
    attemptsPruned_ = 0;
    changedNow_.clear();
    bbValid_ = false;
    frozenValid_ = false;
    hiddenValid_ = false;
    carriedSettings_ = std::move(settings);
  }
  carriedValid_ = false;  // until this scan ends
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
  carriedValid_ = true;
}

bool QELEngineCL::completion(const QELPartialList::Rec& r, int32_t id, const QELPivot& v,
                             bool ext, bool orderly) {
  auto plain = [&] {
    counts_.attempts += 1;
    const QELPivot a = r.A, b = r.B, c = r.C;
    const bool found = ext ? pattern->checkABCDPatternExt(a, b, c, v, data)
                           : pattern->checkABCDPattern(a, b, c, v, data);
    return found && storeCompletionHeld(a, b, c, v, id, ext);
  };
  if (!carry_ || !orderly) return plain();
  const TQELPivots& L = *pivot.pivotsArray();
  const int32_t k = v.PX;
  if (k < 0 || static_cast<size_t>(k) >= L.size()) return plain();
  // Attempts far behind the newest pivot are left to the carried confirmed scan, which does
  // not make them again; keeping their records would only cost memory.
  // So are those before the first pivot with records (none are kept for the pivots before it).
  const bool far = int64_t{v.PBar} < int64_t{L.back().PBar} - 3 * int64_t{data.cMaxPatternLength};
  if (!far && attempts_.empty()) attemptsFrom_ = static_cast<size_t>(k);
  if (far || static_cast<size_t>(k) < attemptsFrom_) {
    const size_t size0 = aPatterns.size();
    offsetById_ = false;
    const bool ok = plain();
    if (ok || aPatterns.size() != size0 || offsetById_)
      firstAgain_ = std::min(firstAgain_, static_cast<size_t>(k));
    return ok;
  }
  if (attemptsFrom_ + attempts_.size() < L.size()) attempts_.resize(L.size() - attemptsFrom_);
  if (k != attemptPivot_) {
    attemptPivot_ = k;
    attemptNext_ = 0;
  }
  std::vector<Attempt>& here = attempts_[static_cast<size_t>(k) - attemptsFrom_];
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
    if (!t.again && t.lastScan + 1 == scanNo_ && t.stren[0] == r.A.PStren &&
        t.stren[1] == r.B.PStren && t.stren[2] == r.C.PStren) {
      // Pivots found since lie beyond the farthest E or F it may look at.
      const int64_t reach = int64_t{r.A.PBar} + maxLen;
      bool still = static_cast<size_t>(t.pivots) >= L.size() ||
                   L[static_cast<size_t>(t.pivots)].PBar > reach;
      // No confirmed pattern near its bars was added, shown or hidden since.
      const int64_t lo = int64_t{v.PBar} - maxLen;
      if (still && reach >= changedLo_) {
        for (const std::vector<Hull>* list : {&changedBefore_, &changedNow_})
          for (const Hull& h : *list)
            if (h.hi >= lo && h.lo <= reach) still = false;
      }
      if (still) {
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
  t.again = ok || aPatterns.size() != size0 || offsetById_;
  if (t.again) firstAgain_ = std::min(firstAgain_, static_cast<size_t>(k));
  t.untried = !ok && t.calls == 0 && t.consumed == 0;
  attemptNext_ = at + 1;
  return ok;
}

// ------------------------------------------------------------------ building blocks carried

// The partials of the last primary scan, made fresh again, with those of the pivots found
// since. A partial's acceptance reads only its own pivots and those between them, so the
// earlier ones stand; new ones need a C among the new pivots, so their A lies less than a
// maximum pattern length before the first new pivot. Partials are ordered by their pivots
// (newest A first), so the new ones go among the newest old ones at the front of the list.
bool QELEngineCL::reuseBuildingBlocks() {
  TQELPivots& L = *pivot.pivotsArray();
  const size_t n = L.size(), old = bbPivots_;
  bool barOrder = false, places = false;
  if (carry_) pivotOrder(barOrder, places);
  if (!carry_ || !bbValid_ || n < old || aPartialPatterns.partials() != bbCount_ ||
      closedAt_.size() != aPartialPatterns.size() ||
      data.cMaxPatternLength <= 0 || !barOrder || !places)
    return false;
  const size_t heldBefore = aPartialPatterns.size();
  frozen_ = frozenPivots();
  // Attempts long before the first pivot run again are not looked at while the scans stay
  // carried; their records go (an attempt without one is simply worked out again).
  if (frozen_ > 0) {
    const int64_t keep = int64_t{L[frozen_ - 1].PBar} - 2 * int64_t{data.cMaxPatternLength};
    attemptsPruned_ = std::max(attemptsPruned_, attemptsFrom_);
    while (attemptsPruned_ < frozen_ && attemptsPruned_ < attemptsFrom_ + attempts_.size() &&
           int64_t{L[attemptsPruned_].PBar} < keep)
      std::vector<Attempt>().swap(attempts_[attemptsPruned_++ - attemptsFrom_]);
    // The dropped pivots' places go too once they are half of them, so that the records take
    // room only for the pivots near the newest.
    const size_t dropped = attemptsPruned_ - attemptsFrom_;
    if (dropped > 0 && 2 * dropped >= attempts_.size()) {
      attempts_.erase(attempts_.begin(), attempts_.begin() + static_cast<ptrdiff_t>(dropped));
      attemptsFrom_ = attemptsPruned_;
    }
  }
  // Extensions made before the first pivot that is run again stay; the others are made again.
  size_t keptExt = frozen_ > 0 ? static_cast<size_t>(sumsAt_[frozen_].ext) : 0;
  if (frozen_ == 0 || keptExt > aPartialPatterns.extensions()) {
    frozen_ = 0;
    keptExt = 0;
    closedAt_.assign(bbCount_, INT32_MAX);
    extRel_.clear();
    closedLog_.clear();
    closedLogFrom_ = SIZE_MAX;
  }
  aPartialPatterns.keepExtensions(keptExt);
  closedAt_.resize(bbCount_ + keptExt);
  extRel_.resize(keptExt);
  data.nID = 0;
  TQELPatterns added;
  size_t from = n;
  if (n > old) {
    const int64_t first = L[old].PBar;
    from = old;
    while (from > 0 && int64_t{L[from - 1].PBar} > first - data.cMaxPatternLength) --from;
    for (size_t a = from; a < n; ++a) buildingBlocksOf(a, old, true, true, added);
  }
  const size_t m = added.size();
  // Each old partial as the scan makes it: the pivots' copies as they are now (every old
  // pivot's strength has been measured), and the fields the scans change reset.
  // Windows closed before that pivot stay closed.
  const int32_t K = static_cast<int32_t>(frozen_);
  const size_t bb = bbCount_;
  auto resetOld = [&](size_t i) {
    QELPartialList::Rec& g = aPartialPatterns.rec(i);
    int32_t& closed = closedAt_[i];
    g.Active = closed < K ? false : true;
    if (closed >= K) closed = INT32_MAX;
    g.Drawn = false;
    g.LCBar = 0;
    g.LCValue = 0.0;
    if (i < bb) {
      g.isExt = false;
      aPartialPatterns.setId(i, static_cast<int32_t>(bb - 1 - i));  // its place from the oldest
    } else {
      g.isExt = true;
    }
  };
  auto refresh = [&](QELPartialList::Rec& g) {
    g.A = L[static_cast<size_t>(g.AX)];
    g.B = L[static_cast<size_t>(g.BX)];
    g.C = L[static_cast<size_t>(g.CX)];
  };
  // Knowing what the last scans changed, only that is undone: windows closed from the first
  // pivot run again, completions and marks; copies can only have changed in partials whose C
  // was new in the last scan, which lie at the front.
  const bool known = frozen_ > 0 && touchedValid_;
  if (known) {
    const int64_t newFrom = lastFirstNew_ < old ? int64_t{L[lastFirstNew_].PBar} : INT64_MAX;
    for (size_t i = 0; i < bb; ++i) {
      QELPartialList::Rec& g = aPartialPatterns.rec(i);
      if (!(int64_t{L[static_cast<size_t>(g.AX)].PBar} > newFrom - data.cMaxPatternLength))
        break;
      refresh(g);
    }
    // The windows closed from K on were closed by the last scan, which logged them when it
    // ran from K or earlier; else every partial is looked at.
    const size_t held = bb + keptExt;
    std::vector<uint32_t>& reopened = reopened_;
    reopened.clear();
    auto reopen = [&](size_t i) {
      if (closedAt_[i] != INT32_MAX && closedAt_[i] >= K) {
        resetOld(i);
        reopened.push_back(static_cast<uint32_t>(i));
      }
    };
    if (closedLogFrom_ <= frozen_) {
      auto it = std::lower_bound(closedLog_.begin(), closedLog_.end(),
                                 std::pair<int32_t, uint32_t>{K, 0});
      for (; it != closedLog_.end(); ++it)
        if (it->second < held) reopen(it->second);
      std::sort(reopened.begin(), reopened.end());
    } else {
      for (size_t i = 0; i < held; ++i) reopen(i);
    }
    for (const size_t i : touched_)
      if (i < bb + keptExt) resetOld(i);
    // The open windows: those open after the last scan, and the reopened.
    if (openFor_ == heldBefore) {
      openNow_.clear();
      size_t r = 0;
      for (const uint32_t i : open_) {
        if (i >= held) break;
        while (r < reopened.size() && reopened[r] < i) openNow_.push_back(reopened[r++]);
        openNow_.push_back(i);
      }
      while (r < reopened.size()) openNow_.push_back(reopened[r++]);
      openNowValid_ = true;
    }
  } else {
    for (size_t i = 0; i < bb + keptExt; ++i) {
      refresh(aPartialPatterns.rec(i));
      resetOld(i);
    }
  }
  // The closings from K on are undone: the scan logs them again.
  closedLog_.erase(std::lower_bound(closedLog_.begin(), closedLog_.end(),
                                    std::pair<int32_t, uint32_t>{K, 0}),
                   closedLog_.end());
  touched_.clear();
  size_t renumber = known ? 0 : bb;  // partials at the front whose place changes
  if (m > 0) {
    // The old partials whose A may come after a new one's: those at the front.
    size_t front = 0;
    while (front < bb && static_cast<size_t>(aPartialPatterns.rec(front).AX) >= from) ++front;
    auto key = [](const auto& g) { return std::make_tuple(g.AX, g.BX, g.CX); };
    TQELPatterns merged;
    merged.reserve(front + m);
    size_t i = 0, j = m;  // old from the front (largest first), new from the back
    while (i < front || j > 0) {
      if (j == 0 || (i < front && key(aPartialPatterns.rec(i)) > key(added[j - 1])))
        merged.push_back(aPartialPatterns[i++]);
      else
        merged.push_back(added[--j]);
    }
    aPartialPatterns.replaceNewest(front, merged);
    closedAt_.insert(closedAt_.begin() + static_cast<ptrdiff_t>(front), m, INT32_MAX);
    renumber = std::max(renumber, front + m);
    for (auto& [k, i] : closedLog_)
      if (i >= front) i += static_cast<uint32_t>(m);
    if (openNowValid_) {
      // Places from the front on move by m; the merged ones are looked at themselves.
      std::vector<uint32_t> moved;
      moved.reserve(openNow_.size() + front + m);
      for (size_t k = 0; k < front + m; ++k)
        if (closedAt_[k] == INT32_MAX) moved.push_back(static_cast<uint32_t>(k));
      for (const uint32_t i : openNow_)
        if (i >= front) moved.push_back(static_cast<uint32_t>(i + m));
      openNow_.swap(moved);
    }
  }
  const size_t total = bb + m;
  for (size_t k = 0; k < renumber; ++k)
    aPartialPatterns.setId(k, static_cast<int32_t>(total - 1 - k));
  // The kept extensions are numbered after the partials; with new partials they all move.
  // Each holds total + extRel_ less the base, but those oddExt_ names (completed since):
  // moving the base moves the others, and only the odd ones are set one by one.
  const bool oddKnown = aPartialPatterns.extensionBase() == static_cast<int32_t>(bb);
  if (m > 0 || !known || !oddKnown) {
    if (oddKnown && m > 0 && known) {
      aPartialPatterns.setExtensionBase(static_cast<int32_t>(total));
      for (const uint32_t j : oddExt_)
        if (j < keptExt) aPartialPatterns.setId(total + j, static_cast<int32_t>(total) + extRel_[j]);
    } else {
      aPartialPatterns.setExtensionBase(static_cast<int32_t>(total));
      for (size_t j = 0; j < keptExt; ++j)
        aPartialPatterns.setId(total + j, static_cast<int32_t>(total) + extRel_[j]);
    }
    oddExt_.clear();
  } else {
    std::vector<uint32_t> still;
    for (const uint32_t j : oddExt_) {
      if (j >= keptExt) continue;
      if (closedAt_[total + j] == INT32_MAX)
        aPartialPatterns.setId(total + j, static_cast<int32_t>(total) + extRel_[j]);
      else
        still.push_back(j);
    }
    oddExt_.swap(still);
  }
  // Closings far behind the newest pivot are not kept: a scan seldom runs again from there,
  // and one that does looks at every partial.
  if (!closedLog_.empty() && n > 0) {
    const int64_t bar = int64_t{L[n - 1].PBar} - 3 * int64_t{data.cMaxPatternLength};
    const size_t floor = static_cast<size_t>(
        std::lower_bound(L.begin(), L.end(), bar,
                         [](const QELPivot& p, int64_t b) { return int64_t{p.PBar} < b; }) -
        L.begin());
    if (closedLogFrom_ != SIZE_MAX && closedLogFrom_ < floor) {
      closedLog_.erase(closedLog_.begin(),
                       std::lower_bound(closedLog_.begin(), closedLog_.end(),
                                        std::pair<int32_t, uint32_t>{static_cast<int32_t>(floor), 0}));
      closedLogFrom_ = floor;
    }
  }
  data.nID = static_cast<int32_t>(total);
  bbCount_ = total;
  openNowEnd_ = aPartialPatterns.size();
  return true;
}

// The first pivot whose visits may differ from the last scan's (0 when nothing is carried):
// - where the last scan had to work an attempt out again (it stored, completed or matched an
//   identifier);
// - where the partials made in the last scan begin (their pivots' copies have changed since);
// - where an attempt's D lies less than a maximum pattern length before the first new pivot
//   (its E or F may be among them) or before a confirmed pattern added, shown or hidden by the
//   last scan (its duplicate and overlap questions may be answered differently).
size_t QELEngineCL::frozenPivots() {
  const TQELPivots& L = *pivot.pivotsArray();
  const size_t old = bbPivots_;
  if (!frozenValid_ || old > L.size() || sumsAt_.size() < old + 1 ||
      extRel_.size() + bbCount_ != aPartialPatterns.size())
    return 0;
  size_t k = std::min({lastFirstNew_, firstAgain_, old});
  const int64_t maxLen = data.cMaxPatternLength;
  auto firstNear = [&](int64_t bar) {
    // The first pivot whose bar plus a maximum pattern length reaches `bar`.
    const int64_t from = bar - maxLen;
    size_t lo = 0, hi = L.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (int64_t{L[mid].PBar} < from)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  if (L.size() > old) k = std::min(k, firstNear(L[old].PBar));
  if (changedLo_ != INT64_MAX) k = std::min(k, firstNear(changedLo_));
  return k;
}
