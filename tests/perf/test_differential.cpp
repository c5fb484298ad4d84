// The engine against its reference: the same engine with the scans in their plain form (the
// ref_ files, made by make_reference.sh). Every real series is replayed through both, bar by
// bar and tick by tick, and every count, alert, list entry (flat form bit for bit, JSON text)
// and every partial pattern must agree after every call. Optimisations of the scans must keep
// this test passing. QEL_DIFF_BARS sets how many of each series' newest bars are replayed
// (default 1000; 0 = all).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelPatEngineClass.h"
#include "ref_qelPatEngineClass.h"
#include "testdata.h"

namespace {

// Every field of a pattern, for the partial list (which has no flat form of its own).
template <class Out>
void pivotFields(const QELPivot& p, Out& o) {
  o.insert(o.end(), {double(p.PType), p.PValue, double(p.PBar), double(p.PStren), double(p.PX)});
}
std::vector<double> allFields(const QELPattern& g) {
  std::vector<double> o = {double(g.Active), double(g.isPotential), double(g.PType),
                           double(g.PStart), double(g.PEnd), g.BCAB, g.CDBC, g.ABCD, g.XCDBC,
                           g.XABCD, g.BHASH, g.FEDE};
  for (const QELPivot* p : {&g.A, &g.B, &g.C, &g.D, &g.E, &g.F, &g.X}) pivotFields(*p, o);
  o.insert(o.end(),
           {double(g.AX), double(g.BX), double(g.CX), double(g.DX), double(g.EX), double(g.FX),
            double(g.XX), double(g.Cbar), double(g.MinX), double(g.MaxX), double(g.MaxEX),
            g.MaxY, g.MinY, double(g.NormX), double(g.LCBar), g.LCValue, g.BAXA, g.DAXA, g.AB,
            g.BC, g.XA, g.XA886, g.XARATIO, g.XARATIO1, g.AB1618, g.EBAB, g.EDCD, g.T1, g.T2,
            g.Stop, g.maxPot, g.minPot, g.potDAXA, g.potXA, g.potBC, g.potAB, g.potBCVal,
            g.potABVal, double(g.Drawn), double(g.Bold), double(g.MaxExceeded),
            double(g.Pattern), g.Terminal, double(g.TerminalBar), double(g.ID),
            double(g.isExt)});
  return o;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The calls of the exports, on an engine object of either kind.
template <class E>
struct Driver {
  E e;
  int32_t primary = 0, secondary = 0;
  void newBar(const qeltest::Bar& b, int32_t j, double o, double h, double l, double c) {
    (void)b;
    if (j > 0) {
      const int32_t s = e.getPivStren();
      e.checkForPivot(1, s, 1, 2 * s + 1);
    }
    if (e.addQuote(o, h, l, c, j)) e.setCurrentBar(j);
    primary = e.primaryScan();
    secondary = e.secondaryScan();
  }
  void tick(int32_t j, double o, double h, double l, double c) {
    e.updateQuote(o, h, l, c, j);
    secondary = e.secondaryScan();
  }
};

using Prod = Driver<QELEngineCL>;
using Ref = Driver<qelref::QELEngineCL>;

// Compares the two engines; returns false (with a failure naming where) at the first difference.
bool agree(Prod& p, Ref& r, const std::string& where) {
  QELEngineCL& a = p.e;
  qelref::QELEngineCL& b = r.e;
  const int32_t countsA[] = {p.primary, p.secondary, a.getQuoteCount(), a.getPivotCount(),
                             a.getPartialPatternCount(), a.getConfirmedPatternCount(),
                             a.getPendingPatternCount(), a.getPotentialPatternCount(),
                             a.iConfirmedPatAlert, a.iPendingPatAlert, a.data.nID, a.data.nPats};
  const int32_t countsB[] = {r.primary, r.secondary, b.getQuoteCount(), b.getPivotCount(),
                             b.getPartialPatternCount(), b.getConfirmedPatternCount(),
                             b.getPendingPatternCount(), b.getPotentialPatternCount(),
                             b.iConfirmedPatAlert, b.iPendingPatAlert, b.data.nID, b.data.nPats};
  for (size_t k = 0; k < std::size(countsA); ++k) {
    if (countsA[k] != countsB[k]) {
      ADD_FAILURE() << where << ": count " << k << " is " << countsA[k] << ", reference "
                    << countsB[k];
      return false;
    }
  }
  const TQELPivots& pa = *a.pivot.pivotsArray();
  const TQELPivots& pb = *b.pivot.pivotsArray();
  for (size_t k = 0; k < pa.size(); ++k) {
    std::vector<double> x, y;
    pivotFields(pa[k], x);
    pivotFields(pb[k], y);
    if (!sameBits(x, y)) {
      ADD_FAILURE() << where << ": pivot " << k << " differs";
      return false;
    }
  }
  for (size_t k = 0; k < a.aPartialPatterns.size(); ++k) {
    if (!sameBits(allFields(a.aPartialPatterns[k]), allFields(b.aPartialPatterns[k]))) {
      ADD_FAILURE() << where << ": partial " << k << " differs";
      return false;
    }
  }
  for (int32_t list : {100, 200, 300}) {
    const TQELPatterns& la = *a.getPatternList(list);
    const TQELPatterns& lb = *b.getPatternList(list);
    for (size_t k = 0; k < la.size(); ++k) {
      TPatternDef fa, fb;
      qelPatternToFlat(la[k], fa);
      qelref::qelPatternToFlat(lb[k], fb);
      if (std::memcmp(fa.data(), fb.data(), sizeof fa) != 0) {
        ADD_FAILURE() << where << ": list " << list << " entry " << k << " flat form differs";
        return false;
      }
      if (qelPatternToJSON(la[k]) != qelref::qelPatternToJSON(lb[k])) {
        ADD_FAILURE() << where << ": list " << list << " entry " << k << " JSON differs";
        return false;
      }
    }
  }
  return true;
}

size_t barsToReplay() {
  const char* v = std::getenv("QEL_DIFF_BARS");
  return v ? static_cast<size_t>(std::atol(v)) : 1000;
}

struct Totals {
  long confirmed = 0, pendingBars = 0, potentialBars = 0;
};

// Replays the newest bars of a series; with ticks, each bar arrives as its open and is then
// updated three times (the last with the complete bar), a secondary scan after each.
void replay(const std::string& name, bool ticks, Totals& t) {
  const std::vector<qeltest::Bar> all = qeltest::loadBars(qeltest::dataFile(name));
  const size_t n = barsToReplay();
  const size_t first = (n == 0 || all.size() <= n) ? 0 : all.size() - n;
  Prod p;
  Ref r;
  for (size_t k = first; k < all.size(); ++k) {
    const qeltest::Bar& b = all[k];
    const int32_t j = static_cast<int32_t>(k - first);
    const std::string where = name + (ticks ? " ticks" : " bars") + " bar " + std::to_string(j);
    if (!ticks) {
      p.newBar(b, j, b.open, b.high, b.low, b.close);
      r.newBar(b, j, b.open, b.high, b.low, b.close);
      if (!agree(p, r, where)) return;
    } else {
      const double c1 = b.open + 0.25 * (b.close - b.open);
      const double c2 = b.open + 0.75 * (b.close - b.open);
      p.newBar(b, j, b.open, b.open, b.open, b.open);
      r.newBar(b, j, b.open, b.open, b.open, b.open);
      if (!agree(p, r, where + " open")) return;
      const double steps[3][4] = {{b.open, std::max(b.open, c1), std::min(b.open, c1), c1},
                                  {b.open, std::max(b.open, c2), b.low, c2},
                                  {b.open, b.high, b.low, b.close}};
      for (int s = 0; s < 3; ++s) {
        p.tick(j, steps[s][0], steps[s][1], steps[s][2], steps[s][3]);
        r.tick(j, steps[s][0], steps[s][1], steps[s][2], steps[s][3]);
        if (!agree(p, r, where + " tick " + std::to_string(s + 1))) return;
        t.pendingBars += p.secondary == 20;
        t.potentialBars += p.secondary == 10;
      }
    }
    if (!ticks) {
      t.pendingBars += p.secondary == 20;
      t.potentialBars += p.secondary == 10;
    }
  }
  t.confirmed += p.e.getConfirmedPatternCount();
}

class Differential : public ::testing::TestWithParam<bool> {};

TEST_P(Differential, EverySeriesAgreesWithTheReferenceOnEveryCall) {
  Totals t;
  for (const std::string& name : qeltest::allSeries()) {
    replay(name, GetParam(), t);
    if (HasFailure()) return;
  }
  // The replay must exercise every stage, or agreement would prove little.
  EXPECT_GT(t.confirmed, 20);
  EXPECT_GT(t.pendingBars, 0);
  EXPECT_GT(t.potentialBars, 10);
}

INSTANTIATE_TEST_SUITE_P(Replay, Differential, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Ticks" : "Bars"; });

}  // namespace
