// The secondary scan on the forming bar: one pending pattern when a waiting partial pattern
// completes now, otherwise the potential patterns of the best-placed partial.
#include <cmath>

#include "engine/qelPatEngineClass.h"
#include "rules/qelPatternsClass.h"

using Lock = std::lock_guard<qel::RecursiveLock>;

// Tests the forming bar's high and low against the partial patterns and publishes at most one
// result. Control runs from the quote check into scanForPendingPotential, which walks the partials
// from the list's end to its front and stops at the first one that fits as pending. Without a fit
// it tries the 5-0 rule, then the Shark rule, and last the best-placed potential candidate
// gathered on the way. The methods share the partial list, aDrawn and the pending alert under
// critX, which is recursive because they call one another while holding it.
bool QELEngineCL::initiatePendingPotentialScan() {
  Lock lock(critX);
  if (!data.bShowPotential && !data.bShowPending) return false;
  if (aPartialPatterns.empty()) return false;
  const QELQuote q = quote.getCurrentQuote();
  if (q.High == 0.0 || q.Low == 0.0) return false;
  scanForPendingPotential(q.High, q.Low);
  return true;
}

// Picks the D point for a high (kind 1) or a low. If the forming bar equals or passes the previous
// bar's extreme, D sits on the forming bar; otherwise it falls back to the previous bar. With a
// previous High of 1.2050 and a price of 1.2040, kind 1 gives 1.2050 on bar curBar - 1.
QELPivot QELEngineCL::formingCandidate(int32_t kind, double price) {
  Lock lock(critX);
  const int32_t c = data.curBar;
  const int64_t p = int64_t{c} - 1;
  const TQELQuotes& quotes = *data.quotes;
  const bool valid = p >= 0 && p < static_cast<int64_t>(quotes.size());
  const double prev = !valid ? 0.0 : kind == 1 ? quotes[static_cast<size_t>(p)].High
                                               : quotes[static_cast<size_t>(p)].Low;
  QELPivot d;
  d.PType = kind;
  d.PStren = -1;
  d.PX = pivot.getLen();
  const bool now = kind == 1 ? price >= prev : price <= prev;
  d.PValue = now ? price : prev;
  d.PBar = now ? c : static_cast<int32_t>(p);
  return d;
}

void QELEngineCL::scanForPendingPotential(double hiprice, double loprice) {
  Lock lock(critX);
  const double hi = hiprice, lo = loprice;
  const int32_t c = data.curBar;
  if (hi == 0.0 || lo == 0.0 || aPartialPatterns.empty()) return;
  if (!(int64_t{c} - 1 < quote.getLen())) return;

  int64_t bull = -1, bear = -1;
  bool fit = false;
  TQELBests best;
  aDrawn.clear();
  QELPivot bullD, bearD;
  QELPivot blank;
  blank.init();
  blank.PValue = 0.0;
  blank.PBar = -1;

  // After a carried primary scan only the partials with open windows can be active.
  const bool openOnly = !fullRebuild() && openFor_ == aPartialPatterns.size();
  size_t nextOpen = open_.size();
  for (int64_t i = static_cast<int64_t>(aPartialPatterns.size()) - 1; i >= 0; --i) {
    if (openOnly) {
      if (nextOpen == 0) break;
      // Replaces the loop's own countdown with the next open index. open_ has to be in ascending
      // order: after index 0 the loop's decrement ends the walk, so an entry still waiting then
      // would be skipped.
      i = open_[--nextOpen];
    }
    // Most partials are out of their window or not reached by the forming bar: look at them
    // in place (the cheap tests first) and copy only those that go on.
    const QELPartialList::Rec& r = aPartialPatterns.rec(static_cast<size_t>(i));
    // An extension pattern has its own last bar, MaxEX, and the others end at MaxX. That bar
    // itself still counts as inside the window, while C's own bar does not.
    const int32_t lastBar = r.Pattern == QEL_PAT_ABCD_EXT ? r.MaxEX : r.MaxX;
    if (!r.Active || r.Drawn || !(c > r.C.PBar) || !(c <= lastBar) ||
        isInPatterns(aPartialPatterns.id(static_cast<size_t>(i))))
      continue;
    const double A = r.A.PValue, B = r.B.PValue, C = r.C.PValue;
    // The AB leg is projected down from C. With A 1.20, B 1.10 and C 1.16 the point is 1.16 - 0.10
    // = 1.06, so a low of 1.055 passes as long as the high stays under 1.16.
    const bool bullish = r.PType == 1 && bull == -1 && lo <= C - (A - B) && hi < C;
    if (!bullish && !(r.PType == -1 && bear == -1 && hi >= C + (B - A) && lo > C)) continue;
    QELPattern q = aPartialPatterns[static_cast<size_t>(i)];
    // Bullish: the forming bar has reached the AB=CD point but not C (its low is the D
    // candidate); bearish the mirror, with the high.
    const double reached = bullish ? lo : hi;
    QELPivot d;
    if (data.bShowPending) {
      // The LC values are cleared in the copy only. The list's record is written back on a fit
      // alone, so a partial that fails keeps what it had.
      q.LCBar = 0;
      q.LCValue = 0.0;
      d = formingCandidate(bullish ? -1 : 1, reached);
      fit = checkForFit(q, d, c, q.Pattern == QEL_PAT_ABCD_EXT);
    }
    if (fit) {
      q.LCBar = d.PBar;
      q.LCValue = d.PValue;
      aPartialPatterns.set(static_cast<size_t>(i), q);
      // Records which partial was changed by the write-back, as long as the touched list is still
      // being kept valid.
      if (touchedValid_) touched_.push_back(static_cast<size_t>(i));
      (bullish ? bull : bear) = i;
      (bullish ? bullD : bearD) = d;
      break;
    }
    // Reached without a fit, also when pending patterns are switched off. A partial has to pass
    // the validity test and then one of the two ratio tests before it competes for the potential
    // place.
    if (pattern->checkForValidPartialPattern(lo, hi, c, q, data) &&
        (pattern->scanForAltPatternTestP(q, data, c) ||
         pattern->checkFinalABCDPattern(q, q.A, q.B, q.C, blank, data)))
      createBestObject(q, best, reached, static_cast<int32_t>(i), c);
  }

  // At most one of bear and bull is set, since the loop breaks on the first fit. The fallbacks run
  // in order, and a 5-0 or Shark that is found suppresses the potential pattern.
  if (bear >= 0) {
    buildPendingBear(bearD.PValue, bearD.PBar, aPartialPatterns[static_cast<size_t>(bear)]);
  } else if (bull >= 0) {
    buildPendingBull(bullD.PValue, bullD.PBar, aPartialPatterns[static_cast<size_t>(bull)]);
  } else if (!(data.show50 && pendingCheck50(lo, hi)) &&
             !(data.showSHARK && pendingCheckShark(lo, hi))) {
    buildPotential(best);
  }
  best.clear();
  aDrawn.clear();
}

// Runs the leg test first, as both later tests depend on it passing; either of those is then
// enough. The checks work on copies of the pattern and of D, so nothing they change reaches the
// caller.
bool QELEngineCL::checkForFit(const QELPattern& g, const QELPivot& p, int32_t bar, bool ext) {
  Lock lock(critX);
  QELPattern G = g;
  QELPivot D = p;
  const bool ok = ext ? pattern->checkABCDPatternExt(G.A, G.B, G.C, D, data)
                      : pattern->checkABCDPattern(G.A, G.B, G.C, D, data);
  if (!ok) return false;
  if (pattern->scanForAltPatternTest(G, data, D, bar)) return true;
  return pattern->checkFinalABCDPattern(G, G.A, G.B, G.C, D, data);
}

// Keeps a single best entry: the first candidate is stored and a later one can only replace it.
// Against an entry with distances 5 and 0.004, a candidate with 3 bars wins whatever its price
// distance, one with 5 and 0.002 wins, and one with 5 and 0.004 loses.
bool QELEngineCL::createBestObject(const QELPattern& g, TQELBests& best, double price,
                                   int32_t idx, int32_t bar) {
  Lock lock(critX);
  const int64_t dx64 = int64_t{g.MinX} - bar;
  // A window that has already begun counts as distance 0: MinX 110 at bar 115 gives 0, while MinX
  // 120 gives 5. The 64-bit difference is capped so that the cast cannot overflow.
  const int32_t dx = dx64 < 0 ? 0 : static_cast<int32_t>(dx64 > INT32_MAX ? INT32_MAX : dx64);
  const double dy = std::fabs(price - g.MaxY);
  if (best.empty()) {
    best.push_back({idx, dx, dy});
    return true;
  }
  // Nearest in time to its earliest completion bar, then nearest far limit; ties keep the older.
  for (QELBest& b : best) {
    if (dx < b.DistX || (dx == b.DistX && b.DistY > dy)) {
      b = {idx, dx, dy};
      return true;
    }
  }
  return false;
}

bool QELEngineCL::buildPotential(const TQELBests& best) {
  Lock lock(critX);
  for (const QELBest& b : best) {
    if (b.Index < 0 || static_cast<size_t>(b.Index) >= aPartialPatterns.size()) continue;
    QELPattern q = aPartialPatterns[static_cast<size_t>(b.Index)];
    // The best entry holds only an index and distances, so the alternative-pattern test is
    // repeated on a fresh copy before that copy is listed.
    if (!pattern->scanForAltPatternTestP(q, data, data.curBar)) return false;
    listPotential(std::move(q));
    return true;
  }
  return false;
}

void QELEngineCL::buildPending(double price, int32_t bar, const QELPattern& p, int32_t dtype,
                               int32_t sign) {
  Lock lock(critX);
  QELPattern P = p;
  P.D.PType = dtype;
  P.D.PValue = price;
  P.D.PBar = bar;
  P.D.PStren = -1;
  P.D.PX = -1;
  P.PStart = P.A.PBar;
  P.PEnd = P.D.PBar;
  // The ratio needs D and the pattern type in place, so it comes after the D fields are filled and
  // before the search for alternative patterns.
  P.CDBC = pattern->getReciprocalAlt(P.A, P.B, P.C, P.D, data, P.Pattern == QEL_PAT_ABCD_EXT);
  pattern->scanForAltPattern(P, data, false);
  if (P.Pattern == QEL_PAT_ABCD && !data.bAllowExtend && isADuplicate(P, QEL_PAT_ABCD)) return;
  if (!checkPendingSharedLegs(P)) return;
  if (P.Pattern == QEL_PAT_ABCD_EXT) return;  // an AB=CD extension is not shown as pending
  if (P.Pattern == QEL_PAT_ABCD) pattern->createABCDZoneRatios(P, data);
  // The drawn mark is computed from the old ID, so this has to come before the ID is scaled; in
  // the other order the factor of 1000 would be applied twice.
  addDrawn(static_cast<double>(P.ID) * 1000.0);
  P.ID = qel::times1000(P.ID);
  iPendingPatAlert = sign * P.Pattern;
  addPending(P);
}

// A bullish pattern ends in a low, hence D type -1, and gives a positive alert number. The bearish
// twin swaps both signs.
void QELEngineCL::buildPendingBull(double price, int32_t bar, const QELPattern& p) {
  buildPending(price, bar, p, -1, 1);
}

void QELEngineCL::buildPendingBear(double price, int32_t bar, const QELPattern& p) {
  buildPending(price, bar, p, 1, -1);
}

// A Shark or 5-0 found by a rule on the forming bar becomes the pending pattern.
bool QELEngineCL::pendingFromRule(const QELPattern& g, int32_t sign) {
  Lock lock(critX);
  QELPattern P = g;
  addDrawn(static_cast<double>(P.ID) * 1000.0);
  P.ID = qel::times1000(P.ID);
  iPendingPatAlert = sign * P.Pattern;
  addPending(P);
  return true;
}

// Takes no lock of its own; both callers already hold critX.
void QELEngineCL::formingPivots(double loprice, double hiprice, QELPivot& low, QELPivot& high) {
  const int32_t c = data.curBar;
  low = formingCandidate(-1, loprice);
  high = formingCandidate(1, hiprice);
  pivot.checkStren(c, low, data);
  pivot.checkStren(c, high, data);
}

bool QELEngineCL::pendingCheckShark(double loprice, double hiprice) {
  Lock lock(critX);
  const int32_t c = data.curBar;
  QELPivot low, high;
  formingPivots(loprice, hiprice, low, high);
  const size_t n = aPartialPatterns.size();
  for (size_t i = 0; i < n; ++i) {
    const QELPartialList::Rec& q = aPartialPatterns.rec(i);
    // Stopping here instead of skipping relies on A moving further back as i grows. With a maximum
    // length of 500 at bar 2000, an A on bar 1499 is 501 bars away and ends the search.
    if (std::llabs(int64_t{q.A.PBar} - c) > data.cMaxPatternLength) break;
    if (q.Pattern != QEL_PAT_ABCD) continue;
    QELPattern copy = aPartialPatterns[i];
    // The Shark turns its partial's direction round.
    if (q.PType == -1 && pattern->isThisBarShark(copy, data, low)) return pendingFromRule(copy, 1);
    if (q.PType == 1 && pattern->isThisBarShark(copy, data, high))
      return pendingFromRule(copy, -1);
  }
  return false;
}

bool QELEngineCL::pendingCheck50(double loprice, double hiprice) {
  Lock lock(critX);
  QELPivot low, high;
  formingPivots(loprice, hiprice, low, high);
  const size_t n = aPatterns.size();
  for (size_t i = 0; i < n; ++i) {
    if (aPatterns[i].Pattern != QEL_PAT_SHARK) continue;
    QELPattern copy = aPatterns[i];
    // The 5-0 turns the Shark's direction round: a Shark of type 1 is tested with the high and
    // gives a negative alert, and one of type -1 uses the low.
    if (copy.PType == 1 && pattern->isFiveOh(copy, data, high)) return pendingFromRule(copy, -1);
    if (copy.PType == -1 && pattern->isFiveOh(copy, data, low)) return pendingFromRule(copy, 1);
  }
  return false;
}
