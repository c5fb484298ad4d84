#pragma once
// Pieces of the search for X behind an AB=CD structure that the confirmed and the potential
// tests share.
#include <algorithm>
#include <cstdint>

#include "model/qelRecords.h"

namespace qel::xsearch {

// Type codes in the order they are tried: Crab before Bat before Butterfly ...
inline constexpr int32_t kAltOrder[7] = {QEL_PAT_CRAB,    QEL_PAT_BAT,        QEL_PAT_BUTTERFLY,
                                         QEL_PAT_GARTLEY, QEL_PAT_GARTLEY886, QEL_PAT_DEEPCRAB,
                                         QEL_PAT_ALTBAT};

inline bool within(double v, double e1, double e2) {
  return (e1 <= e2) ? (v >= e1 && v <= e2) : (v >= e2 && v <= e1);
}

// A pivot beyond the far X limit, or one of the other kind beyond A, ends the search.
inline bool endsSearch(const QELPivot& P, int32_t xKind, bool bull, double xFar, double A) {
  const double Pv = P.PValue;
  if (P.PType == xKind && (bull ? Pv < xFar : Pv > xFar)) return true;
  return P.PType == -xKind && (bull ? Pv > A : Pv < A);
}

enum class Fit { No, Yes, Past };

// X at Pv against D: the time proportion BD/XB, then the side of D (its low when bullish, its
// high when bearish) that X lies on. Past: BD is too long, which no older X can mend.
inline Fit timeAndSide(const MWRatio& R, bool bull, double Pv, double bd, double xb, double dLow,
                       double dHigh) {
  if (bd > xb * R.BDMax) return Fit::Past;
  if (bd < xb * R.BDMin) return Fit::No;
  if (R.BearXAbove) return (bull ? Pv <= dLow : Pv >= dHigh) ? Fit::Yes : Fit::No;
  return (bull ? dLow <= Pv : dHigh >= Pv) ? Fit::Yes : Fit::No;
}

// Stores the X found for pattern in g and gives the direction the targets run in.
inline int32_t takeX(QELPattern& g, const QELPivot& P, int32_t pattern, bool bull) {
  g.X = P;
  g.PStart = P.PBar;
  g.PEnd = g.D.PBar;
  g.Pattern = pattern;
  return bull ? 1 : -1;
}

// Every pivot of X's kind, candidate or not, moves the running extreme.
inline void moveExtreme(double& extreme, const QELPivot& P, int32_t xKind, bool bull) {
  const double Pv = P.PValue;
  if (P.PType == xKind && Pv > 0.0) extreme = bull ? std::min(extreme, Pv) : std::max(extreme, Pv);
}

}  // namespace qel::xsearch
