// AB=CD tests, the strict alignment rule and the AB=CD zone ratios.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "rules/qelEngineServices.h"
#include "rules/qelPatternsClass.h"
#include "model/qelRounding.h"

namespace {
// Decides whether four pivots form an AB=CD and fills in the target, stop and completion levels of
// a pattern. The two pivot tests share one body in which each step can only refuse. The final
// check is stricter: it can project a missing D, narrows the price window around it and hands the
// points to the alignment rule, which compares D with a line from A through the middle of BC. The
// member functions here take the recursive critX first, so they can call each other and other rule
// methods while holding it.
enum class LegTest { TimeProportion, MinLength };
}

// The shared body of the AB=CD and AB=CD extension tests; they differ only in the leg test.
static bool abcdCandidate(QELPatternsCL& rules, const QELPivot& a, const QELPivot& b,
                          const QELPivot& c, const QELPivot& d, const QELEngineRecord& data,
                          LegTest legTest) {
  QELEngineServices* eng = rules.parent;
  if (!eng) return false;
  const double A = a.PValue, B = b.PValue, C = c.PValue, D = d.PValue;
  // Every test below only refuses, so the cheap comparisons go first and the ratio after them.
  if (a.PType != 1 && a.PType != -1) return false;
  // With A of type 1 the AB leg falls, so D has to reach B or go below it; a D equal to B passes.
  if (a.PType == 1 ? D > B : D < B) return false;

  if (legTest == LegTest::TimeProportion) {
    const double ab = std::abs(static_cast<double>(b.PBar) - a.PBar);
    const double cd = std::abs(static_cast<double>(d.PBar) - c.PBar);
    // With limits of 0.5 and 2.0, for example, an AB of 10 bars lets CD take 5 to 20 bars. The
    // negated form also refuses when a NaN gets into the comparison.
    if (!(ab * data.cCDABMinExtension <= cd && cd <= ab * data.cCDABMaxExtension)) return false;
  } else if (!(std::llabs(static_cast<int64_t>(d.PBar) - a.PBar) >= data.cMinPatternLength)) {
    return false;
  }

  // BC as a share of AB: A 110, B 100 and C 106 give 6 / 10 = 0.6. Both legs must be non-zero,
  // which also keeps the division defined.
  double bcab;
  if (a.PType == 1) {
    if (A - B == 0.0 || C - B == 0.0) return false;
    bcab = qel::round3((C - B) / (A - B));
  } else {
    if (B - A == 0.0 || B - C == 0.0) return false;
    bcab = qel::round3((B - C) / (B - A));
  }
  // The initial test reads BC/AB only.
  if (!rules.checkInitialRatios(bcab, 0.0, data)) return false;

  if (a.PType == 1) {
    // The comparisons are strict, so a queried pivot that merely equals C or D refuses the
    // candidate too.
    if (!(eng->findHighest(c.PX, d.PX) < C && eng->findLowest(c.PX, d.PX) > D)) return false;
    if (data.bNonePastBD && !eng->noneBelow(b, d)) return false;
  } else {
    if (!(eng->findLowest(c.PX, d.PX) > C && eng->findHighest(c.PX, d.PX) < D)) return false;
    if (data.bNonePastBD && !eng->noneAbove(b, d)) return false;
  }
  return true;
}

bool QELPatternsCL::checkABCDPattern(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                                     const QELPivot& d, const QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return abcdCandidate(*this, a, b, c, d, data, LegTest::TimeProportion);
}

bool QELPatternsCL::checkABCDPatternExt(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                                        const QELPivot& d, const QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return abcdCandidate(*this, a, b, c, d, data, LegTest::MinLength);
}

// A d with price 0 means that D is still open; it is then projected from C onto the current bar.
// The pattern g serves only the pivot strength test and is not changed.
bool QELPatternsCL::checkFinalABCDPattern(const QELPattern& g, const QELPivot& a,
                                          const QELPivot& b, const QELPivot& c,
                                          const QELPivot& d, const QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent) return false;
  if (!data.showABCD) return false;

  const int64_t span = (d.PValue > 0.0) ? std::llabs(static_cast<int64_t>(d.PBar) - a.PBar)
                                        : std::llabs(static_cast<int64_t>(data.curBar) - a.PBar);
  if (span < data.cMinPatternLength || span > data.cMaxPatternLength) return false;
  if (!parent->checkPivotStrength(g, -99)) return false;

  const bool bull = a.PType == 1;
  if (bull) {
    if (!data.bDoBullish) return false;
  } else if (a.PType == -1) {
    if (!data.bDoBearish) return false;
  } else {
    return false;
  }

  const double A = a.PValue, B = b.PValue, C = c.PValue;
  double bcab;
  if (bull)
    bcab = (A - B != 0.0) ? qel::round3((C - B) / (A - B)) : 0.0;
  else
    bcab = (B - A != 0.0) ? qel::round3((B - C) / (B - A)) : 0.0;
  // The band is widened by 10 % of each limit, so limits of 0.382 and 0.886 accept 0.3438 to
  // 0.9746.
  if (!(bcab >= data.cBCABMin - 0.1 * data.cBCABMin && bcab <= data.cBCABMax + 0.1 * data.cBCABMax))
    return false;

  QELPivot dd = d;
  if (dd.PValue == 0.0) {
    // Project D from the standard extension of the measured retracement.
    dd.PType = bull ? -1 : 1;
    // With B 100, C 106 and a reciprocal of 1.75, the extension is 10.5 and a bullish D lands at
    // 95.5.
    const double ext = std::abs(B - C) * getReciprocal(bcab, data);
    dd.PValue = bull ? C - ext : C + ext;
    dd.PBar = data.curBar;
    // The -1 values mark a D that has no strength and no position in the pivot list.
    dd.PStren = -1;
    dd.PX = -1;
    const double close = parent->currentClose();
    // A projected D counts only while it lies within two ATRs of the current close.
    if (!(std::abs(dd.PValue - close) <= 2 * parent->atrAt(data.curBar))) return false;
  }
  const double D = dd.PValue;

  const double ab = std::abs(static_cast<double>(a.PBar) - b.PBar);
  const double cd = std::abs(static_cast<double>(c.PBar) - dd.PBar);
  const double big = std::max(ab, cd), small = std::min(ab, cd);
  const double sym = (small != 0.0) ? big / small : 0.0;
  // The longer leg may last at most 1.618 times the shorter: 10 against 16 bars passes, 10 against
  // 17 does not.
  if (sym > 1.618) return false;

  // D must complete at least a full AB from C. For A 110, B 100 and C 106 that means 96 or lower;
  // the 1.13 limit further down then requires D above 94.7.
  if (bull ? !(D <= C - (A - B)) : !(D >= C + (B - A))) return false;

  double cdbc;
  if (bull) {
    if (C - B == 0.0) return false;
    cdbc = qel::round3((C - D) / (C - B));
  } else {
    if (B - C == 0.0) return false;
    cdbc = qel::round3((D - C) / (B - C));
  }
  if (!(cdbc >= data.cCDBCMin - 0.2 * data.cCDBCMin && cdbc <= data.cCDBCMax + 0.2 * data.cCDBCMax))
    return false;
  if (!checkInitialRatiosStrict(bcab, cdbc, data)) return false;

  const double lim = C + (B - A) * 1.13;
  if (bull ? !(D > lim) : !(D < lim)) return false;

  // Type 0 makes the alignment rule use the pivots passed in. A scratch pattern is needed because
  // that rule takes a modifiable one and g is const here.
  QELPattern blank;
  blank.init();
  blank.PType = 0;
  return checkABCDAlignment(blank, data, a, b, c, dd, 1);
}

bool QELPatternsCL::checkABCDAlignment(QELPattern& g, const QELEngineRecord& data,
                                       const QELPivot& a, const QELPivot& b, const QELPivot& c,
                                       const QELPivot& d, int32_t pat) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent) return false;
  const bool stored = g.PType != 0;
  // A stored pattern that is already inactive is passed without being measured again.
  if (stored && !g.Active) return true;
  const QELPivot *pa, *pb, *pc, *pd;
  if (stored && g.Pattern == QEL_PAT_ABCD) {
    pa = &g.A; pb = &g.B; pc = &g.C; pd = &g.D;
  } else if (!stored && pat == 1) {
    pa = &a; pb = &b; pc = &c; pd = &d;
  } else {
    return false;
  }
  const double A = pa->PValue;
  // A 110 at bar 10, B 100 at bar 20 and C 106 at bar 26 give a middle of 103 at bar 23, a slope
  // of -7 / 13 and a line value of 96 at bar 36. A D of 95.5 there is off by 0.5.
  const double mid = (pc->PValue + pb->PValue) * 0.5;
  const double midBar = (static_cast<double>(pb->PBar) + pc->PBar) * 0.5;
  double slope = 0.0;
  if (mid != A && pa->PBar != 0) {
    const double run = std::abs(pa->PBar - midBar);
    if (run != 0.0) slope = (mid - A) / run;
  }
  const double line = A + slope * std::abs(static_cast<double>(pa->PBar) - pd->PBar);
  const double D = pd->PValue;
  const double atr = parent->atrAt(pd->PBar);
  // The tolerance is a multiple of the ATR at D's bar, so a zero ATR gives nothing to measure
  // against.
  if (atr == 0.0) return false;
  if (std::abs(line - D) > atr * data.strictATRs) {
    // Only a stored pattern loses its Active flag; a candidate just gets the refusal.
    if (stored && g.Active) g.Active = false;
    return false;
  }
  return true;
}

void QELPatternsCL::createABCDZoneRatios(QELPattern& g, const QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (g.PType != 1 && g.PType != -1) return;
  g.T1 = getT1(g, 0.382);
  g.T2 = getT2(g, 0.618);
  g.Stop = getStop(g, 1.13);
  g.XCDBC = getReciprocalAlt(g.A, g.B, g.C, g.D, data, false);
  // The level where CD equals AB, measured from C: up for type -1, down for type 1.
  if (g.PType == -1)
    g.ABCD = g.C.PValue + std::abs(g.B.PValue - g.A.PValue);
  else
    g.ABCD = g.C.PValue - std::abs(g.A.PValue - g.B.PValue);
  setTerminalBar(g, data);
}
