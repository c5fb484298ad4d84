// Potential XABCD patterns: the projected D zone on the forming bar.
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "rules/qelEngineServices.h"
#include "rules/qelPatternsClass.h"
#include "rules/qelXSearch.h"

using namespace qel::xsearch;

// Looks for an XABCD pattern whose D could form near the given bar. It turns the allowed B ratios
// into a price window for X, walks the pivots backwards from A, and for a fitting X intersects
// three projections of D into one zone. The middle of that zone becomes a provisional D, which
// must pass the bar and duplicate checks before the pattern is filled in. The scan at the end
// repeats this for a list of types and stops at the first success.
bool QELPatternsCL::isMWPatternPotential(int32_t pattern, QELPattern& g,
                                         const QELEngineRecord& data, int32_t bar) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  if (!parent || !data.pivots || !data.quotes) return false;
  // X has to come before A in the list, so an A at position 0 leaves no candidates.
  if (g.A.PX < 1) return false;
  if (!isTypeShown(pattern, data)) return false;
  const TQELQuotes& Q = *data.quotes;
  if (bar < 0 || bar >= static_cast<int32_t>(Q.size())) return false;
  const MWRatio R = getMWRatios(pattern, data);
  // Both limits are divisors below, so they must be positive.
  if (R.ID <= 0 || !(R.BMin > 0.0) || !(R.BMax > 0.0)) return false;
  if (g.PType != 1 && g.PType != -1) return false;
  const bool bull = g.PType == 1;

  const double A = g.A.PValue, B = g.B.PValue, C = g.C.PValue;
  // The smaller ratio puts X farther away: A 110 and B 100 with limits 0.5 and 0.8 give an xFar of
  // 90 and an xNear of 97.5.
  const double xFar = A + (B - A) / R.BMin;
  const double xNear = A + (B - A) / R.BMax;
  const double barHigh = Q[bar].High, barLow = Q[bar].Low;

  const TQELPivots& L = *data.pivots;
  QELEngineServices& eng = *parent;
  const int32_t xKind = bull ? -1 : 1;
  double extreme = bull ? 999999999.0 : 0.0;

  for (int32_t i = g.A.PX - 1; i >= 0; --i) {
    if (i >= static_cast<int32_t>(L.size())) continue;
    const QELPivot P = L[i];
    const double Pv = P.PValue;
    if (endsSearch(P, xKind, bull, xFar, A)) return false;

    const bool candidate = P.PType == xKind && P.PBar < g.A.PBar &&
                           eng.checkPivotStrength(g, P.PStren) &&
                           (bull ? Pv <= extreme : Pv >= extreme) && within(Pv, xNear, xFar);
    if (candidate) {
      // D is assumed two bars ahead of the forming bar for the time proportion.
      const double bd = std::abs(static_cast<double>(g.B.PBar) - (static_cast<double>(bar) + 2));
      const double xb = std::abs(static_cast<double>(P.PBar) - g.B.PBar);
      const Fit fit = timeAndSide(R, bull, Pv, bd, xb, barLow, barHigh);
      // Past ends the whole search, while any other misfit only moves on to the next older pivot.
      if (fit == Fit::Past) return false;
      bool ok = fit == Fit::Yes;
      if (ok) ok = bull ? eng.findHighest(P.PX, g.A.PX) <= A : eng.findLowest(P.PX, g.A.PX) >= A;
      if (ok) {
        const double bcNear = C + (B - C) * R.BCMin, bcFar = C + (B - C) * R.BCMax;
        const double abNear = C + (B - A) * R.ABMin, abFar = C + (B - A) * R.ABMax;
        const double xaNear = A + (Pv - A) * R.AXMin, xaFar = A + (Pv - A) * R.AXMax;
        double maxPot, minPot;
        if (bull) {
          // The zone is the overlap of the three ranges, capped at the bar's low. Near levels 96,
          // 95 and 97 with a low of 96.5 give a top of 95; far levels 90, 92 and 88 give a bottom
          // of 92, so D is placed at 93.5.
          maxPot = std::min({bcNear, abNear, xaNear, barLow});
          minPot = std::max({bcFar, abFar, xaFar});
        } else {
          minPot = std::max({bcNear, abNear, xaNear, barHigh});
          maxPot = std::min({bcFar, abFar, xaFar});
        }
        // An empty zone ends the test: an older X would only lie farther out.
        if (minPot > maxPot) return false;

        QELPivot d;
        d.PType = bull ? -1 : 1;
        d.PValue = (maxPot + minPot) * 0.5;
        d.PBar = bar;
        d.PStren = -1;
        d.PX = -1;
        ok = bull ? parent->noneBelow(P, d) : parent->noneAbove(P, d);
        if (ok) {
          // The bar query above runs up to the forming bar; only then does D move one bar ahead.
          // The duplicate check needs D in g, so a refusal leaves this provisional D behind.
          d.PBar = bar + 1;
          g.D = d;
          g.CDBC = getReciprocalAlt(g.A, g.B, g.C, g.D, data, g.Pattern == QEL_PAT_ABCD_EXT);
          g.PStart = g.A.PBar;
          g.PEnd = g.D.PBar;
          if (!data.bAllowExtend && parent->isADuplicate(g, pattern)) ok = false;
        }
        if (ok) {
          const int32_t dir = takeX(g, P, pattern, bull);
          g.maxPot = maxPot;
          g.minPot = minPot;
          const double X = g.X.PValue, D = g.D.PValue;
          double baxa = 0.0, daxa = 0.0;
          if (X - A != 0.0) {
            baxa = (B - A) / (X - A);
            daxa = (D - A) / (X - A);
          }
          const std::array<double, 2> pr = getPrettyMWRatios(pattern, baxa, daxa, data);
          // These are the nominal ratios of the type, not the measured ones, and potXA is
          // projected from the nominal D ratio.
          g.potDAXA = pr[1];
          g.BAXA = pr[0];
          g.potXA = A + (X - A) * g.potDAXA;
          // Both ladder searches measure against potXA, so it must be set first. A result of 0
          // puts the matching level at C.
          g.potBC = findCDBC(dir, B, C, g.potXA);
          g.potAB = findABCD(dir, A, B, C, g.potXA);
          g.potBCVal = C + (B - C) * g.potBC;
          g.potABVal = C + (B - A) * g.potAB;
          return true;
        }
      }
    }
    // Runs for rejected pivots as well, so that later candidates are compared with everything
    // passed so far.
    moveExtreme(extreme, P, xKind, bull);
  }
  return false;
}

bool QELPatternsCL::scanForAltPatternTestP(QELPattern& g, const QELEngineRecord& data,
                                           int32_t bar) {
  std::lock_guard<qel::RecursiveLock> lock(critX);
  // The order sets the priority, since the first type that fits is kept.
  for (int32_t type : kAltOrder)
    if (isMWPatternPotential(type, g, data, bar)) return true;
  return false;
}
