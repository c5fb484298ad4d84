// The engine against its reference: the same engine with the scans in their plain form (the
// ref_ files, made by make_reference.sh). Every real series is replayed through both, bar by
// bar and tick by tick, and every count, alert, list entry (flat form bit for bit, JSON text)
// and every partial pattern must agree after every call. Optimisations of the scans must keep
// this test passing. QEL_DIFF_BARS sets how many of each series' newest bars are replayed
// (default 1000; 0 = all).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_compare.h"
#include "qelPatEngineClass.h"
#include "ref_qelPatEngineClass.h"
#include "testdata.h"

namespace {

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

bool agree(Prod& p, Ref& r, const std::string& where) {
  return qeltest::enginesAgree(
      p.e, p.primary, p.secondary, r.e, r.primary, r.secondary,
      [](const QELPattern& g, TPatternDef& out) { qelPatternToFlat(g, out); },
      [](const QELPattern& g, TPatternDef& out) { qelref::qelPatternToFlat(g, out); },
      [](const QELPattern& g) { return qelPatternToJSON(g); },
      [](const QELPattern& g) { return qelref::qelPatternToJSON(g); }, where);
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
