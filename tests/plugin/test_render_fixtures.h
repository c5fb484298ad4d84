#pragma once
// Small hand-made patterns and a paint view over simple coordinate conversions, for the tests
// of the pattern drawing and its zone lines on the recording device context.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../plugin/qelPatternRender.h"
#include "../../plugin/qelZoneLines.h"
#include "platform/qelGfxRecording.h"

namespace rendertest {

using namespace qelplug;
using namespace qelgfx;

// x = 100 + 10 * host index; y = 1000 - 10 * price, to the nearest pixel.
inline int32_t testX(int32_t hostIndex) { return 100 + 10 * hostIndex; }
inline int32_t testY(float price) { return int32_t(std::lround(1000.0 - 10.0 * double(price))); }

// Font heights of the recording model at the default sizes.
inline float heightOf(float points) { return points * 96.0f / 72.0f * 1.2f; }

inline PaintView baseView() {
  PaintView v;
  v.started = true;
  v.in = defaultPaintSettings();
  v.frame.rect = {0, 0, 4000, 1000};
  v.frame.startBar = 0;
  v.frame.currentBar = 200;
  v.frame.decimals = 2;
  v.frame.barToX = testX;
  v.frame.priceToY = testY;
  return v;
}

inline QELPivotEntry piv(int32_t bar, double price, int32_t type) { return {bar, price, type}; }

// A bullish Gartley: X 50, A 100, B 69.1 (0.618 of XA), C 85, D 60.7 (0.786 of XA).
inline PatternEntry bullGartley() {
  PatternEntry e{};
  e.Active = true;
  e.PType = 1;
  e.Pattern = 4;
  e.X = piv(10, 50.0, -1);
  e.A = piv(20, 100.0, 1);
  e.B = piv(30, 69.1, -1);
  e.C = piv(40, 85.0, 1);
  e.D = piv(50, 60.7, -1);
  e.PStart = 10;
  e.PEnd = 50;
  e.BAXA = 0.618;
  e.DAXA = 0.786;
  e.XCDBC = 1.272;
  e.XABCD = 1.0;
  e.T1 = 75.0;
  e.T2 = 80.0;
  e.Stop = 55.0;
  return e;
}

// A bearish AB=CD whose B is a high at bar `bBar`.
inline PatternEntry bearABCD(int32_t aBar, int32_t bBar) {
  PatternEntry e{};
  e.Active = true;
  e.PType = -1;
  e.Pattern = 1;
  e.A = piv(aBar, 60.0, -1);
  e.B = piv(bBar, 80.0, 1);
  e.C = piv(bBar + 10, 70.0, -1);
  e.D = piv(bBar + 20, 90.0, 1);
  e.PStart = aBar;
  e.PEnd = bBar + 20;
  e.CDBC = 2.0;
  e.XCDBC = 1.618;
  e.ABCD = 90.0;
  return e;
}

// A bullish Shark: O 90 (A), X 50 (B), A 80 (C), B 60 (D), C 40 (E).
inline PatternEntry bullShark() {
  PatternEntry e{};
  e.Active = true;
  e.PType = 1;
  e.Pattern = 7;
  e.A = piv(10, 90.0, 1);
  e.B = piv(20, 50.0, -1);
  e.C = piv(30, 80.0, 1);
  e.D = piv(40, 60.0, -1);
  e.E = piv(50, 40.0, -1);
  e.PStart = 10;
  e.PEnd = 50;
  e.EDCD = 1.618;
  e.EBAB = 1.13;
  e.BAXA = 1.13;
  e.XA = 45.0;
  e.XA886 = 47.0;
  e.XARATIO = 1.13;
  e.T1 = 55.0;
  e.T2 = 65.0;
  e.Stop = 35.0;
  return e;
}

// A bullish 5-0: O 40 (A), X 90 (B), A 50 (C), B 95 (D), C 60 (E), D 80 (F).
inline PatternEntry bullFiveO() {
  PatternEntry e{};
  e.Active = true;
  e.PType = 1;
  e.Pattern = 8;
  e.A = piv(10, 40.0, -1);
  e.B = piv(20, 90.0, 1);
  e.C = piv(30, 50.0, -1);
  e.D = piv(40, 95.0, 1);
  e.E = piv(50, 60.0, -1);
  e.F = piv(60, 80.0, 1);
  e.PStart = 10;
  e.PEnd = 60;
  e.EDCD = 0.5;
  e.EBAB = 1.13;
  e.XA = 77.5;
  e.AB = 75.0;
  e.T1 = 85.0;
  e.T2 = 90.0;
  e.Stop = 70.0;
  return e;
}

// Look-ups with fixed answers that record their last arguments.
struct PrettyStub {
  static inline double bcab = 0.618, cdbc = 1.618, dedc = 1.618, deda = 1.13, baxa = 1.13;
  static inline int32_t lastHandle = -99;
  static inline double lastA = 0, lastB = 0;
  static double fBCAB(int32_t h, double a, double b) { lastHandle = h; lastA = a; lastB = b; return bcab; }
  static double fCDBC(int32_t h, double a, double b) { lastHandle = h; lastA = a; lastB = b; return cdbc; }
  static double fDEDC(int32_t h, double, double, double) { lastHandle = h; return dedc; }
  static double fDEDA(int32_t h, double, double, double) { lastHandle = h; return deda; }
  static double fBAXA(int32_t h, double, double, double) { lastHandle = h; return baxa; }
  static void reset() { bcab = 0.618; cdbc = 1.618; dedc = 1.618; deda = 1.13; baxa = 1.13; lastHandle = -99; }
  static PrettyRatios ratios(int32_t handle = 3) {
    PrettyRatios p;
    p.engine = true;
    p.handle = handle;
    p.bcab = fBCAB;
    p.cdbc = fCDBC;
    p.dedc = fDEDC;
    p.deda = fDEDA;
    p.baxa = fBAXA;
    return p;
  }
};

// Paints one list of entries and returns what was drawn.
struct Painted {
  RecordingDeviceContext dc;
  std::vector<std::string> texts() const { return dc.texts(); }
  bool hasText(const std::string& t) const { return dc.findText(t) != nullptr; }
  // Texts whose text starts with `prefix`.
  std::vector<DrawOp> textsStarting(const std::string& prefix) const {
    std::vector<DrawOp> out;
    for (const DrawOp& op : dc.opsOf(OpKind::Text))
      if (op.text.rfind(prefix, 0) == 0) out.push_back(op);
    return out;
  }
  std::vector<DrawOp> lines(DashStyle d) const {
    std::vector<DrawOp> out;
    for (const DrawOp& op : dc.opsOf(OpKind::Line))
      if (op.dash == d) out.push_back(op);
    return out;
  }
};

enum class List { Confirmed, Pending, Potential };

inline void paint(Painted& out, PaintView v, const std::vector<PatternEntry>& entries,
                  List list = List::Confirmed) {
  const int32_t n = int32_t(entries.size());
  switch (list) {
    case List::Confirmed: v.lists.confirmed = entries.data(); v.lists.confirmedCount = n; break;
    case List::Pending: v.lists.pending = entries.data(); v.lists.pendingCount = n; break;
    case List::Potential: v.lists.potential = entries.data(); v.lists.potentialCount = n; break;
  }
  paintPatterns(&out.dc, v);
}

inline ARGB argb(uint32_t r, uint32_t g, uint32_t b) { return makeArgb(255, uint8_t(r), uint8_t(g), uint8_t(b)); }

}  // namespace rendertest
