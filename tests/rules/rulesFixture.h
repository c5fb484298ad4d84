#pragma once
// Small hand-built markets for the rule tests: a real engine fed with bars along a price path
// and with the pivots of that path stored directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/qelPatEngineClass.h"
#include "rules/qelPatternsClass.h"

namespace qelrules {

struct Pt {
  int32_t bar;
  double price;
  int32_t type;        // 1 swing high, -1 swing low, 0 a point of the path only
  int32_t stren = 20;  // strength stored with the pivot
};

class Market {
 public:
  Market() : eng(std::make_unique<QELEngineCL>()) {}

  QELEngineCL& engine() { return *eng; }
  QELPatternsCL& rules() { return eng->rules(); }
  QELEngineRecord& data() { return eng->record(); }

  // Bars 0 .. nBars-1 follow straight lines between the points (flat outside them). A swing
  // high bar has its High on the point, a swing low bar its Low; other bars span +-w around
  // the path, so with slopes steeper than w the points are the local extremes.
  void build(const std::vector<Pt>& pts, int32_t nBars, double w = 0.01) {
    points = pts;
    for (int32_t i = 0; i < nBars; ++i) {
      const double p = pathAt(i);
      double hi = p + w, lo = p - w;
      for (const Pt& q : pts) {
        if (q.bar != i || q.type == 0) continue;
        if (q.type == 1) { hi = q.price; lo = q.price - 2 * w; }
        else { lo = q.price; hi = q.price + 2 * w; }
      }
      eng->addQuote(p, hi, lo, p, i);
    }
    eng->setCurrentBar(nBars - 1);
    for (const Pt& q : pts)
      if (q.type != 0) eng->pivots().addPivot(q.type, q.price, q.bar, q.stren, 0);
  }

  // Replaces the newest bar (the forming bar).
  void forming(double high, double low, double close) {
    const int32_t n = eng->quotes().getLen();
    eng->updateQuote(close, high, low, close, n - 1);
  }

  QELPivot piv(int32_t idx) { return eng->pivots().getPivot(idx); }

  // A pattern record holding the pivots at these list positions as A, B, C (and D).
  QELPattern pattern(int32_t a, int32_t b, int32_t c, int32_t d = -1) {
    QELPattern g;
    g.init();
    QELPivot fresh;
    fresh.init();
    g.D = g.E = g.F = g.X = fresh;
    g.A = piv(a);
    g.B = piv(b);
    g.C = piv(c);
    if (d >= 0) g.D = piv(d);
    g.PType = g.A.PType;
    g.Pattern = 1;
    g.Active = true;
    g.AX = a;
    g.BX = b;
    g.CX = c;
    g.Cbar = g.C.PBar;
    return g;
  }

 private:
  double pathAt(int32_t i) const {
    if (points.empty()) return 100.0;
    if (i <= points.front().bar) return points.front().price;
    for (size_t k = 1; k < points.size(); ++k) {
      const Pt& a = points[k - 1];
      const Pt& b = points[k];
      if (i <= b.bar) {
        if (b.bar == a.bar) return b.price;
        return a.price + (b.price - a.price) * (i - a.bar) / (b.bar - a.bar);
      }
    }
    return points.back().price;
  }

  std::unique_ptr<QELEngineCL> eng;
  std::vector<Pt> points;
};

inline QELPivot pivotAt(int32_t type, double price, int32_t bar, int32_t px = -1,
                        int32_t stren = -1) {
  QELPivot p;
  p.PType = type;
  p.PValue = price;
  p.PBar = bar;
  p.PStren = stren;
  p.PX = px;
  return p;
}

inline bool samePivot(const QELPivot& a, const QELPivot& b) {
  return a.PType == b.PType && a.PValue == b.PValue && a.PBar == b.PBar && a.PStren == b.PStren &&
         a.PX == b.PX;
}

// Field-by-field equality of two pattern records.
inline bool samePattern(const QELPattern& a, const QELPattern& b) {
#define QEL_SAME(f) (a.f == b.f)
  return QEL_SAME(Active) && QEL_SAME(isPotential) && QEL_SAME(PType) && QEL_SAME(PStart) &&
         QEL_SAME(PEnd) && QEL_SAME(BCAB) && QEL_SAME(CDBC) && QEL_SAME(ABCD) && QEL_SAME(XCDBC) &&
         QEL_SAME(XABCD) && QEL_SAME(BHASH) && QEL_SAME(FEDE) && samePivot(a.A, b.A) &&
         samePivot(a.B, b.B) && samePivot(a.C, b.C) && samePivot(a.D, b.D) &&
         samePivot(a.E, b.E) && samePivot(a.F, b.F) && samePivot(a.X, b.X) && QEL_SAME(AX) &&
         QEL_SAME(BX) && QEL_SAME(CX) && QEL_SAME(DX) && QEL_SAME(EX) && QEL_SAME(FX) &&
         QEL_SAME(XX) && QEL_SAME(Cbar) && QEL_SAME(MinX) && QEL_SAME(MaxX) && QEL_SAME(MaxEX) &&
         QEL_SAME(MaxY) && QEL_SAME(MinY) && QEL_SAME(NormX) && QEL_SAME(LCBar) &&
         QEL_SAME(LCValue) && QEL_SAME(BAXA) && QEL_SAME(DAXA) && QEL_SAME(AB) && QEL_SAME(BC) &&
         QEL_SAME(XA) && QEL_SAME(XA886) && QEL_SAME(XARATIO) && QEL_SAME(XARATIO1) &&
         QEL_SAME(AB1618) && QEL_SAME(EBAB) && QEL_SAME(EDCD) && QEL_SAME(T1) && QEL_SAME(T2) &&
         QEL_SAME(Stop) && QEL_SAME(maxPot) && QEL_SAME(minPot) && QEL_SAME(potDAXA) &&
         QEL_SAME(potXA) && QEL_SAME(potBC) && QEL_SAME(potAB) && QEL_SAME(potBCVal) &&
         QEL_SAME(potABVal) && QEL_SAME(Drawn) && QEL_SAME(Bold) && QEL_SAME(MaxExceeded) &&
         QEL_SAME(Pattern) && QEL_SAME(Terminal) && QEL_SAME(TerminalBar) && QEL_SAME(ID) &&
         QEL_SAME(isExt);
#undef QEL_SAME
}

}  // namespace qelrules
