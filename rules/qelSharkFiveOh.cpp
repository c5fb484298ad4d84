// Shark and 5-0: five- and six-point patterns grown out of an AB=CD.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "rules/qelEngineServices.h"
#include "rules/qelPatternsClass.h"

namespace {
// Grows an AB=CD into a Shark by finding a fifth point E, and a Shark into a 5-0 by finding a
// sixth point F. Both searches take either one supplied pivot or the listed pivots after the last
// point, and both write to the pattern only after a match. Each step reverses the pattern's
// direction, because the new point ends a leg the opposite way. A separate entry first derives D
// from the bars since C, confirms the AB=CD and then runs the Shark test on the supplied pivot.
constexpr double kSharkLadder[13] = {2.24, 2.0,   1.618, 1.414, 1.272, 1.13, 1.0,
                                     0.886, 0.786, 0.707, 0.618, 0.5,   0.382};
}  // namespace

// Returns the largest step whose level stays strictly short of ob, or 1.618 when none does. For c
// 104, d 95 and ob 111.95 in direction -1, 2.0 gives 113 and fails, while 1.618 gives 109.562.
double QELPatternsCL::findSharkABCD(int32_t _dir, double c, double d, double /*e*/,
                                    double ob) const {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  for (double t : kSharkLadder) {
    const double level = d + (c - d) * t;
    if (_dir == -1 && ob > level) return t;
    if (_dir == 1 && level > ob) return t;
  }
  return 1.618;
}

bool QELPatternsCL::isShark(QELPattern& g, const QELEngineRecord& data, const QELPivot& pivot) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent || !data.pivots) return false;
  // The 5-0 grows from the Shark, so Sharks are built whenever either is wanted.
  if (!data.showSHARK && !data.show50) return false;
  if (g.Pattern != QEL_PAT_ABCD) return false;

  const QELPivot& Dp = g.D;
  const double A = g.A.PValue, B = g.B.PValue, C = g.C.PValue, D = Dp.PValue;
  const double cdbc = (std::abs(B - C) != 0.0) ? std::abs(D - C) / std::abs(B - C) : 0.0;
  if (!(cdbc >= 1.046 && cdbc <= 2.05)) return false;

  const double ab = std::abs(static_cast<double>(g.A.PBar) - g.B.PBar);
  const double cd = std::abs(static_cast<double>(g.C.PBar) - Dp.PBar);
  if (!(0.2 * ab <= cd && cd <= 1.1 * ab)) return false;

  const TQELPivots& L = *data.pivots;
  QELEngineServices& eng = *parent;
  const bool highD = Dp.PType == 1;
  const int32_t eKind = -Dp.PType;

  bool found = false;
  QELPivot best;
  double bestR2 = 0.0, bestMult = 0.0;

  // A pivot with a non-zero price is tested alone; otherwise the pivots after D are scanned.
  const bool single = pivot.PValue != 0.0;
  const int32_t first = single ? 0 : Dp.PX + 1;
  const int32_t last = single ? 0 : static_cast<int32_t>(L.size()) - 1;
  for (int32_t k = std::max(first, 0); k <= last; ++k) {
    const QELPivot P = single ? pivot : L[k];
    const double Pv = P.PValue;
    if (P.PType == Dp.PType) {
      // A pivot of D's kind beyond D ends the search, because D is then no longer the extreme.
      // Lesser ones are skipped.
      if (highD ? Pv > D : Pv < D) break;
      continue;
    }
    if (P.PType != eKind) continue;
    const int64_t span = std::llabs(static_cast<int64_t>(g.A.PBar) - P.PBar);
    // A span that is too long ends the scan, as later pivots only lie farther away; one that is
    // too short or too weak just passes to the next.
    if (span > data.cMaxPatternLength) break;
    if (!(P.PStren >= data.cOStren && span >= data.cMinPatternLength)) continue;
    // DE may not take longer than AD.
    if (static_cast<int64_t>(P.PBar) - Dp.PBar > static_cast<int64_t>(Dp.PBar) - g.A.PBar) break;

    const double lvl886 = D + (A - D) * 0.886;
    const double lvl1618 = D + (C - D) * 1.618;
    const double mult = (std::abs(lvl1618 - D) >= std::abs(lvl886 - D)) ? 1.13 : 0.886;

    const double r1 = (C - D != 0.0) ? (Pv - D) / (C - D) : 0.0;
    const double r2 = (A - D != 0.0) ? (Pv - D) / (A - D) : 0.0;
    // E must fit both legs. For A 110, C 104 and D 95 the CD ratio allows 109.562 to 118.562 and
    // the AD ratio 108.29 to just under 112.1, so an E of 111 fits.
    if (!(r1 >= 1.618 && r1 <= 2.618 && r2 >= 0.886 && r2 < 1.14)) continue;

    bool clean;
    if (highD)
      clean = eng.findLowest(Dp.PX, P.PX) >= Pv && !(eng.findHH(Dp.PBar, P.PBar) > D);
    else
      clean = eng.findHighest(Dp.PX, P.PX) <= Pv && !(eng.findLL(Dp.PBar, P.PBar) < D);
    if (!clean) break;

    found = true;
    best = P;
    bestR2 = r2;
    bestMult = mult;
    // Without extension the first match is final; with it, a later match replaces an earlier one.
    if (!data.bAllowExtend) break;
  }
  if (!found) return false;

  // The duplicate check runs on a copy, so g stays an untouched AB=CD when the Shark is already
  // known.
  QELPattern copy = g;
  copy.PType = -g.PType;
  copy.E = best;
  copy.PEnd = best.PBar;
  copy.PStart = g.A.PBar;
  copy.Pattern = QEL_PAT_SHARK;
  if (parent->isADuplicateShark(copy, QEL_PAT_SHARK)) return false;

  // "Toward E" is the side of D on which E lies.
  const double toE = (best.PValue < D) ? -1.0 : 1.0;
  const double ad = std::abs(D - A);
  g.PType = -g.PType;
  g.E = best;
  g.PEnd = best.PBar;
  g.PStart = g.A.PBar;
  g.Pattern = QEL_PAT_SHARK;
  g.EBAB = bestR2;
  // For a Shark this field holds CD/BC.
  g.BAXA = (std::abs(B - C) != 0.0) ? std::abs(D - C) / std::abs(B - C) : 0.0;
  const double m = (bestMult == 1.13) ? 1.272 : 1.14;
  const double E = best.PValue;
  // Continuing the example with a multiplier of 1.13, AD is 15 and the stop lies at 95 + 15 *
  // 1.272 = 114.08, beyond E. The targets run back from E towards D: 103 and 96.824.
  g.Stop = D + toE * (ad * m);
  g.T1 = E + (D - E) * 0.5;
  g.T2 = E + (D - E) * 0.886;
  g.XA = D + toE * (ad * bestMult);
  g.XA886 = D + toE * (ad * 0.886);
  g.XARATIO = bestMult;
  const bool passedA = highD ? E < A : E > A;
  g.XARATIO1 = passedA ? 1.13 : 0.886;
  g.AB1618 = D + (C - D) * 1.618;
  // Equally far: the 0.886 level.
  const double level =
      (std::abs(g.AB1618 - D) > std::abs(g.XA886 - D)) ? g.AB1618 : g.XA886;
  // The terminal bar search reads the bars of D and E from g, so E must already be stored.
  setTerminalBarShark(g, data, level);
  // Uses the direction after its reversal above.
  g.EDCD = findSharkABCD(g.PType, C, D, E, g.XA);
  return true;
}

bool QELPatternsCL::isThisBarShark(QELPattern& g, QELEngineRecord& data, const QELPivot& pivot) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent) return false;
  const double ab = std::abs(static_cast<double>(g.A.PBar) - g.B.PBar);
  QELEngineServices& eng = *parent;
  QELPivot d;
  if (pivot.PType == -1) {
    // D is taken as the opposite extreme between C's bar and the pivot's bar. A price of 0 means
    // that no pivot was found there.
    d = eng.getHighestPivot(g.C.PBar, pivot.PBar);
    if (d.PValue == 0.0) return false;
    if (!(eng.findLowest(g.C.PX, d.PX) > g.C.PValue)) return false;
  } else if (pivot.PType == 1) {
    d = eng.getLowestPivot(g.C.PBar, pivot.PBar);
    if (d.PValue == 0.0) return false;
    if (!(eng.findHighest(g.C.PX, d.PX) < g.C.PValue)) return false;
  } else {
    return false;
  }
  const double cd = std::abs(static_cast<double>(g.C.PBar) - d.PBar);
  if (!(0.3 * ab <= cd && cd <= 1.1 * ab)) return false;
  // D is stored before the two remaining tests, so g keeps it even when they refuse.
  g.D = d;
  if (!checkABCDPattern(g.A, g.B, g.C, g.D, data)) return false;
  return isShark(g, data, pivot);
}

bool QELPatternsCL::isFiveOh(QELPattern& g, const QELEngineRecord& data, const QELPivot& pivot) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent || !data.pivots) return false;
  if (!data.show50 || g.Pattern != QEL_PAT_SHARK) return false;

  const double C = g.C.PValue, D = g.D.PValue, E = g.E.PValue;
  const double base = std::abs(D - C);
  const TQELPivots& L = *data.pivots;
  QELEngineServices& eng = *parent;
  const bool highE = g.E.PType == 1;
  const int32_t fKind = -g.E.PType;

  bool found = false;
  QELPivot best;
  double bestR = 0.0;
  const bool single = pivot.PValue != 0.0;
  const int32_t first = single ? 0 : g.E.PX + 1;
  const int32_t last = single ? 0 : static_cast<int32_t>(L.size()) - 1;
  for (int32_t k = std::max(first, 0); k <= last; ++k) {
    const QELPivot P = single ? pivot : L[k];
    if (P.PType != fKind) continue;
    const double Pv = P.PValue;
    if (std::llabs(static_cast<int64_t>(g.A.PBar) - P.PBar) > data.cMaxPatternLength) break;
    if (!(P.PStren >= data.cOStren)) continue;
    const double dist = std::abs(Pv - E);
    // EF may differ from CD by 40 %. A pivot that is too far ends the search, while one that is
    // too near leaves room for a later, deeper one; the ratio limits below work the same way.
    if (dist > base + 0.4 * base) break;
    if (dist < base - 0.4 * base) continue;
    const double r = (D - E != 0.0) ? (Pv - E) / (D - E) : 0.0;
    if (r > 0.618) break;
    if (r < 0.45) continue;
    bool clean;
    if (highE)
      clean = eng.findLowest(g.E.PX, P.PX) >= Pv && !(eng.findHH(g.E.PBar, P.PBar) > E);
    else
      clean = eng.findHighest(g.E.PX, P.PX) <= Pv && !(eng.findLL(g.E.PBar, P.PBar) < E);
    if (!clean) break;
    found = true;
    best = P;
    bestR = r;
    if (!data.bAllowExtend) break;
  }
  if (!found) return false;

  // With C 104, D 95 and E 111 the levels are 102 and 103. F must reach the farther one, so a low
  // F has to be at 102 or below.
  const double lvlAB = E + (D - C);
  const double lvl50 = E + (D - E) * 0.5;
  const double F = best.PValue;
  // F must reach both completion levels.
  if (best.PType == -1 ? !(F <= std::min(lvlAB, lvl50)) : !(F >= std::max(lvlAB, lvl50)))
    return false;

  const double toE = (E > F) ? 1.0 : -1.0;
  const double fe = std::abs(F - E);
  g.F = best;
  g.PEnd = best.PBar;
  g.PStart = g.A.PBar;
  g.Pattern = QEL_PAT_FIVEO;
  g.FEDE = bestR;
  // The stop's choice of factor below reads this reversed direction, so the flip has to come
  // first.
  g.PType = -g.PType;
  g.AB = lvlAB;
  g.BC = lvl50;
  g.XA = lvl50;
  g.T1 = F + toE * (fe * 0.886);
  g.T2 = F + toE * (fe * 1.13);
  const bool abNearer = (g.PType == 1) ? g.AB >= g.BC : g.BC >= g.AB;
  const double k = abNearer ? 0.667 : 0.707;
  // In the example D 95 and E 111 with AB 102 beyond BC 103 select 0.707, which puts the stop at
  // 111 - 11.312 = 99.688, past F.
  g.Stop = E - toE * (std::abs(D - E) * k);
  setTerminalBar(g, data);
  return true;
}

// The ratio argument is a price level; the search for it runs from D's bar to E's bar.
bool QELPatternsCL::setTerminalBarShark(QELPattern& g, const QELEngineRecord& data, double ratio) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  return terminalSearch(g, data, ratio, g.D.PBar, g.E.PBar);
}
