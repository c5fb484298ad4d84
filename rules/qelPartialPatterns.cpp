// Partial-pattern qualification: band checks, ladder searches and the A-B-C tests.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "rules/qelEngineServices.h"
#include "rules/qelPatternsClass.h"
#include "model/qelRounding.h"

namespace {
// Standard extensions searched from the largest down.
constexpr double kLadder[16] = {3.618, 3.14, 2.618, 2.24,  2.0,   1.618, 1.414, 1.272,
                                1.13,  1.0,  0.886, 0.786, 0.707, 0.618, 0.5,   0.382};
}  // namespace

// Qualifies A-B-C partials and decides whether one can still complete on a given bar. New pivots
// pass through the BC/AB ratio tests and then through pivot and bar queries on the engine. An
// existing partial is checked again for time, expiry and price travelled since C. The strict ratio
// check pairs a BC/AB value with the CD/BC band it allows, and two ladder searches find the
// largest extension that stops short of a given price. None of these methods changes a pattern;
// they return a verdict or a ratio.
bool QELPatternsCL::checkInitialRatios(double bcab, double /*cdbc*/,
                                       const QELEngineRecord& data) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const TArrDouble& r = data.aRecipArray;
  // The size test comes first because r[6] is read. A shorter table refuses, while the strict
  // check below accepts when it has fewer than six entries.
  return r.size() >= 7 && r[0] <= bcab && bcab <= r[6];
}

bool QELPatternsCL::checkInitialRatiosStrict(double bcab, double cdbc,
                                             const QELEngineRecord& data) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  const TArrDouble& r = data.aRecipArray;
  if (r.size() < 6) return true;
  // The lower limit is fixed; the upper one applies only when the table has a seventh entry.
  if (bcab < 0.379 || (r.size() > 6 && bcab > r[6])) return false;
  double lo, hi;
  // The smallest retracements may pair with either 2.24 or 3.14, so their band runs from 1.792 to
  // 3.768.
  if (bcab <= r[1]) {
    lo = 2.24 - 0.2 * 2.24;
    hi = 3.14 + 0.2 * 3.14;
  } else {
    double v;
    // The first bound that holds wins, which relies on the table ascending. A v of 1.618 allows a
    // CD/BC from 1.2944 to 1.9416.
    if (bcab <= r[2]) v = 2.0;
    else if (bcab <= r[3]) v = 1.618;
    else if (bcab <= r[4]) v = 1.41;
    else if (bcab <= r[5]) v = 1.27;
    else v = 1.13;
    lo = v - 0.2 * v;
    hi = v + 0.2 * v;
  }
  return cdbc >= lo && cdbc <= hi;
}

// Walks the ladder from the largest step and returns the first whose level is still strictly short
// of xa. With b 100, c 106, xa 95 and direction 1, 2.0 gives 94 and fails, while 1.618 gives
// 96.292 and is returned. The result is 0 when no step fits.
double QELPatternsCL::findCDBC(int32_t _dir, double b, double c, double xa) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  for (double t : kLadder) {
    const double level = c + (b - c) * t;
    if (_dir == -1 && xa > level) return t;
    if (_dir == 1 && level > xa) return t;
  }
  return 0.0;
}

// The same search with the AB leg as its unit, but a level equal to xa counts: a 110, b 100, c 106
// and xa 96 in direction 1 return 1.0.
double QELPatternsCL::findABCD(int32_t _dir, double a, double b, double c, double xa) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  for (double t : kLadder) {
    const double level = c + (b - a) * t;
    if (_dir == -1 && xa >= level) return t;
    if (_dir == 1 && level >= xa) return t;
  }
  return 0.0;
}

bool QELPatternsCL::checkForPartialPattern(const QELPivot& a, const QELPivot& b,
                                           const QELPivot& c, const QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent) return false;
  const double A = a.PValue, B = b.PValue, C = c.PValue;
  double r;
  if (a.PType == 1) {
    if (A == B) return false;
    r = (C - B) / (A - B);
  } else if (a.PType == -1) {
    r = (B == A) ? 0.0 : (B - C) / (B - A);
  } else {
    return false;
  }
  r = qel::round3(r);
  if (!checkInitialRatios(r, 0.0, data)) return false;

  if (data.cBCABDoRange) {
    // Range mode has its own fixed 10 % margin.
    if (!(r >= data.cBCABMin - 0.1 * data.cBCABMin && r <= data.cBCABMax + 0.1 * data.cBCABMax))
      return false;
  } else {
    const double tMin = data.cBCABMin * data.cTolerance;
    const double tMax = data.cBCABMax * data.cTolerance;
    // Outside range mode the ratio must lie near one of the two limits, not between them. With
    // 0.382, 0.886 and a tolerance of 0.05 the bands are 0.3629 to 0.4011 and 0.8417 to 0.9303, so
    // 0.618 is refused.
    const bool nearMin = r >= data.cBCABMin - tMin && r <= data.cBCABMin + tMin;
    const bool nearMax = r >= data.cBCABMax - tMax && r <= data.cBCABMax + tMax;
    if (!nearMin && !nearMax) return false;
  }

  QELEngineServices& eng = *parent;
  if (a.PType == 1) {
    if (!(eng.findLowest(a.PX, b.PX) > B)) return false;
    if (!(eng.findHighest(b.PX, c.PX) < C)) return false;
    if (data.bNonePastAC && !eng.noneAbove(a, c)) return false;
  } else {
    if (!(eng.findHighest(a.PX, b.PX) < B)) return false;
    if (!(eng.findLowest(b.PX, c.PX) > C)) return false;
    if (data.bNonePastAC && !eng.noneBelow(a, c)) return false;
  }
  return true;
}

bool QELPatternsCL::checkForValidPartialPattern(double loprice, double highprice, int32_t bar,
                                                const QELPattern& g,
                                                const QELEngineRecord& data) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent) return false;
  if (g.PType != 1 && g.PType != -1) return false;
  if (!data.bShowPotential) return false;

  // D is never placed before its earliest bar.
  const int32_t m = std::max(g.MinX, bar);
  const double ab = std::abs(static_cast<double>(g.B.PBar) - g.A.PBar);
  const double cd = std::abs(static_cast<double>(m) - g.C.PBar);
  if (!(ab * data.cCDABMinExtension <= cd && cd <= ab * data.cCDABMaxExtension)) return false;

  const int64_t len = static_cast<int64_t>(m) - g.A.PBar;
  // The signed lower test also refuses a bar that lies before A.
  if (!(std::llabs(len) <= data.cMaxPatternLength && len >= data.cMinPatternLength)) return false;

  // Extensions have an expiry bar of their own.
  if (g.Pattern == QEL_PAT_ABCD_EXT) {
    if (bar > g.MaxEX) return false;
  } else if (bar > g.MaxX) {
    return false;
  }

  QELEngineServices& eng = *parent;
  const int32_t n = eng.pivotCount();
  const double B = g.B.PValue, C = g.C.PValue;
  QELPivot d;
  // A provisional D on the tested bar, used only for the optional bar query from B to D. It has no
  // place in the pivot list.
  d.PBar = std::max(bar, g.MinX);
  d.PStren = -1;
  d.PX = -1;

  if (g.PType == 1) {
    if (!(eng.findHighest(g.CX, n) < C)) return false;
    // MaxY is the far price limit: a pivot after C that has reached it ends the partial.
    if (!(eng.findLowest(g.CX, n) > g.MaxY)) return false;
    const double ll = eng.findLL(g.C.PBar, bar);
    // Update type 1 applies the same limit to bar extremes, not just to pivots.
    if (data.cUpdateType == 1 && ll < g.MaxY) return false;
    if (data.cPotentialLogic == 3 && !(ll < B)) return false;
    // Logic 2 waits until price has passed the middle of BC, 103 for B 100 and C 106; logic 3
    // waits until it has passed B. Other values add no such condition.
    if (data.cPotentialLogic == 2 && !(ll < (B + C) / 2)) return false;
    if (data.bNonePastBD) {
      d.PType = -1;
      d.PValue = loprice;
      if (!eng.noneBelow(g.B, d)) return false;
    }
  } else {
    if (!(eng.findLowest(g.CX, n) > C)) return false;
    if (!(eng.findHighest(g.CX, n) < g.MaxY)) return false;
    const double hh = eng.findHH(g.C.PBar, bar);
    if (data.cUpdateType == 1 && hh > g.MaxY) return false;
    if (data.cPotentialLogic == 3 && !(hh > B)) return false;
    if (data.cPotentialLogic == 2 && !(hh > (B + C) / 2)) return false;
    if (data.bNonePastBD) {
      d.PType = 1;
      d.PValue = highprice;
      if (!eng.noneAbove(g.B, d)) return false;
    }
  }
  return true;
}
