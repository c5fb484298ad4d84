// XABCD pattern tests: the search for X behind an AB=CD structure.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "rules/qelEngineServices.h"
#include "rules/qelPatternsClass.h"
#include "rules/qelXSearch.h"

using namespace qel::xsearch;

// Looks for an X among the older pivots that turns an existing A, B, C, D structure into one of
// the ratio patterns. The search walks from the pivot before A towards index 0 and takes the first
// X that passes the time, ratio and extreme checks. With justtesting set, no result is stored in
// g. The scans below run this search for a list of types, on a real or a projected D, and nest
// their locks on critX, so it must stay recursive.
bool QELPatternsCL::isMWPatternConfirmed(int32_t pattern, QELPattern& g,
                                         const QELEngineRecord& data, bool justtesting) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent || !data.pivots) return false;
  if (!isTypeShown(pattern, data)) return false;
  const MWRatio* ratios = findMWRatios(pattern, data);
  if (!ratios || ratios->ID <= 0) return false;
  const MWRatio& R = *ratios;
  if (g.PType != 1 && g.PType != -1) return false;
  const bool bull = g.PType == 1;

  const double A = g.A.PValue, B = g.B.PValue, C = g.C.PValue, D = g.D.PValue;
  const double cdbc = (B - C != 0.0) ? (D - C) / (B - C) : 0.0;
  if (!(cdbc >= R.BCMin && cdbc <= R.BCMax)) return false;

  double xFar = 0.0, xNear = 0.0;
  // The B ratio is (B - A) / (X - A), so each ratio limit gives a price limit for X, the smaller
  // ratio the farther one. With A 110, B 104 and limits 0.5 and 0.6, X must lie between 98 and
  // 100.
  if (R.BMin != 0.0 && R.BMax != 0.0) {
    xFar = A + (B - A) / R.BMin;
    xNear = A + (B - A) / R.BMax;
  }

  const TQELPivots& L = *data.pivots;
  QELEngineServices& eng = *parent;
  const int32_t xKind = bull ? -1 : 1;
  double extreme = bull ? 9999999.0 : 0.0;
  // g does not change while X is searched for.
  const int32_t need = QELEngineServices::strengthNeeded(g);

  for (int32_t i = g.A.PX - 1; i >= 0; --i) {
    if (i >= static_cast<int32_t>(L.size())) continue;
    const QELPivot P = L[i];
    const double Pv = P.PValue;
    // X must also reach the running extreme, so once a pivot of its kind has passed xFar, no older
    // one can meet both limits.
    if (endsSearch(P, xKind, bull, xFar, A)) return false;

    const bool candidate =
        P.PType == xKind && P.PBar < g.A.PBar &&
        (P.PStren != -99 ? P.PStren >= need : eng.checkPivotStrength(g, P.PStren)) &&
        (bull ? Pv <= extreme : Pv >= extreme) && within(Pv, xNear, xFar) &&
        std::llabs(static_cast<int64_t>(P.PBar) - g.D.PBar) <= data.cMaxPatternLength;
    if (candidate) {
      const double bd = std::abs(static_cast<double>(g.B.PBar) - g.D.PBar);
      const double xb = std::abs(static_cast<double>(P.PBar) - g.B.PBar);
      const Fit fit = timeAndSide(R, bull, Pv, bd, xb, D, D);
      if (fit == Fit::Past) return false;
      bool ok = fit == Fit::Yes;
      double baxa = 0.0, daxa = 0.0;
      if (Pv - A != 0.0) {
        baxa = (B - A) / (Pv - A);
        daxa = (D - A) / (Pv - A);
      }
      if (ok) ok = baxa >= R.BMin && baxa <= R.BMax;
      // B - A is negative for a bullish pattern, which swaps the two ends; within accepts them in
      // either order.
      if (ok) ok = within(D, C + (B - A) * R.ABMin, C + (B - A) * R.ABMax);
      if (ok) ok = daxa >= R.AXMin && daxa <= R.AXMax;
      if (ok) ok = bull ? eng.findHighest(P.PX, g.A.PX) <= A : eng.findLowest(P.PX, g.A.PX) >= A;
      if (ok) {
        // A duplicate ends the search for this type instead of moving on to an older X.
        if (!data.bAllowExtend && parent->isADuplicate(g, pattern)) return false;
        if (!justtesting) {
          const int32_t dir = takeX(g, P, pattern, bull);
          const std::array<double, 2> pr = getPrettyMWRatios(pattern, baxa, daxa, data);
          if (pr[0] != 0.0) {
            // Exactly midway the ideal B takes the larger nominal value.
            const double nominal =
                (std::abs(baxa - R.BAXAMax) > std::abs(baxa - R.BAXAMin)) ? R.BAXAMin : R.BAXAMax;
            // With X 98, A 110 and a nominal of 0.382, the ideal B is 110 - 12 * 0.382 = 105.416.
            g.BHASH = A + (g.X.PValue - A) * nominal;
          }
          g.BAXA = pr[0];
          g.DAXA = pr[1];
          g.XA = A + (g.X.PValue - A) * g.DAXA;
          g.XCDBC = findCDBC(dir, g.BHASH, C, g.XA);
          g.XABCD = findABCD(dir, A, g.BHASH, C, g.XA);
          g.T1 = getT1(g, 0.382);
          g.T2 = getT2(g, 0.618);
          g.Stop = getStop(g, R.Stop);
          setTerminalBar(g, data);
        }
        return true;
      }
    }
    moveExtreme(extreme, P, xKind, bull);
  }
  return false;
}

bool QELPatternsCL::scanForAltPattern(QELPattern& g, const QELEngineRecord& data,
                                      bool justtesting) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  for (int32_t type : kAltOrder)
    if (isMWPatternConfirmed(type, g, data, justtesting)) return true;
  return false;
}

bool QELPatternsCL::scanForAltPatternTest(QELPattern& g, const QELEngineRecord& data,
                                          const QELPivot& pivotD, int32_t bar) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  QELPattern p = g;
  if (pivotD.PValue != 0.0) {
    p.D = pivotD;
  } else {
    const double A = p.A.PValue, B = p.B.PValue, C = p.C.PValue;
    if (B == C || B == A) return false;
    const double r = (B - C) / (B - A);
    const int32_t dBar = std::abs(p.A.PBar - p.B.PBar) + p.C.PBar;
    // CD is given as many bars as AB; a D projected before bar is refused.
    if (dBar < bar) return false;
    QELPivot d;
    d.PType = p.B.PType;
    // Dividing by r leaves D = C + (B - A). With A 110, B 104 and C 108, r is 2/3 and D is 108 - 6
    // = 102.
    d.PValue = C - (C - B) / r;
    d.PBar = dBar;
    d.PStren = -1;
    d.PX = -1;
    p.D = d;
  }
  p.CDBC = getReciprocalAlt(p.A, p.B, p.C, p.D, data, p.Pattern == QEL_PAT_ABCD_EXT);
  const bool ok = scanForAltPattern(p, data, true);
  // The test run stores no X, so g gains just D and CDBC, and stays unchanged when no type fits.
  if (ok) g = p;
  return ok;
}
