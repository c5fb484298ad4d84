// The engine against itself with the full rebuild switched on: every scan and every question
// about the confirmed list in its plain form. Every bundled series is replayed through both, bar
// by bar and as an open followed by three ticks, at the default settings and at two changed
// sets (and with settings changed halfway), and everything the engines hold must agree bit for
// bit after every call.
// QEL_DIFF_BARS sets how many of each series' newest bars are replayed (default 600; 0 = all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "engine_compare.h"
#include "qelPatEngineClass.h"
#include "testdata.h"

namespace {

struct Settings {
  const char* name;
  TArrBoolean switches;  // the 17 switches in their export order
  TArrDouble numbers;    // the 7 numbers in their export order
};

const Settings kSettings[] = {
    {"Default",
     {true, true, true, true, true, true, true, true, true, true, true, true, true, false, false,
      true, true},
     {3, 1.5, 3, 2000, 2, 30, 300}},
    // Shark and 5-0 off, longer patterns, fewer shared points.
    {"NoSharkLonger",
     {true, true, true, true, true, true, true, true, true, false, false, true, true, false,
      false, true, true},
     {3, 1.5, 3, 2000, 1, 40, 600}},
    // The A/C and B/D filters on, hiding off.
    {"FiltersNoHiding",
     {true, true, true, true, true, true, true, true, true, true, true, false, true, true, true,
      true, true},
     {3, 1.5, 3, 2000, 2, 30, 300}},
};

struct Driver {
  QELEngineCL e;
  int32_t primary = 0, secondary = 0;
  Driver(const Settings& s, bool full) {
    apply(s);
    e.setFullRebuild(full);
  }
  void apply(const Settings& s) {
    e.setBoolParams(s.switches);
    e.setNonBoolParams(s.numbers);
  }
  void newBar(int32_t j, double o, double h, double l, double c, bool scan = true) {
    if (j > 0) {
      const int32_t s = e.getPivStren();
      e.checkForPivot(1, s, 1, 2 * s + 1);
    }
    if (e.addQuote(o, h, l, c, j)) e.setCurrentBar(j);
    if (!scan) return;
    primary = e.primaryScan();
    secondary = e.secondaryScan();
  }
  void tick(int32_t j, double o, double h, double l, double c) {
    e.updateQuote(o, h, l, c, j);
    secondary = e.secondaryScan();
  }
};

bool agree(Driver& fast, Driver& full, const std::string& where) {
  auto flat = [](const QELPattern& g, TPatternDef& out) { qelPatternToFlat(g, out); };
  auto json = [](const QELPattern& g) { return qelPatternToJSON(g); };
  return qeltest::enginesAgree(fast.e, fast.primary, fast.secondary, full.e, full.primary,
                               full.secondary, flat, flat, json, json, where);
}

size_t barsToReplay() {
  const char* v = std::getenv("QEL_DIFF_BARS");
  return v ? static_cast<size_t>(std::atol(v)) : 600;
}

struct Totals {
  long confirmed = 0, pendingBars = 0, potentialBars = 0;
};

// With `later`, both engines change to those settings halfway through, as a study whose inputs
// are edited without a recalculation would. With `every` above 1, full bars are scanned only on
// every so many bars, so several pivots arrive between two scans.
void replay(const std::string& name, const Settings& s, const Settings* later, bool ticks,
            Totals& t, int every = 1) {
  const std::vector<qeltest::Bar> all = qeltest::loadBars(qeltest::dataFile(name));
  const size_t n = barsToReplay();
  const size_t first = (n == 0 || all.size() <= n) ? 0 : all.size() - n;
  Driver fast(s, false), full(s, true);
  for (size_t k = first; k < all.size(); ++k) {
    const qeltest::Bar& b = all[k];
    const int32_t j = static_cast<int32_t>(k - first);
    const std::string where = name + " " + s.name + (ticks ? " ticks" : " bars") + " bar " +
                              std::to_string(j);
    if (later && k == first + (all.size() - first) / 2) {
      fast.apply(*later);
      full.apply(*later);
    }
    const bool scan = j % every == 0 || k + 1 == all.size();
    if (!ticks) {
      fast.newBar(j, b.open, b.high, b.low, b.close, scan);
      full.newBar(j, b.open, b.high, b.low, b.close, scan);
      if (scan && !agree(fast, full, where)) return;
      t.pendingBars += fast.secondary == 20;
      t.potentialBars += fast.secondary == 10;
      continue;
    }
    const double c1 = b.open + 0.25 * (b.close - b.open);
    const double c2 = b.open + 0.75 * (b.close - b.open);
    fast.newBar(j, b.open, b.open, b.open, b.open, scan);
    full.newBar(j, b.open, b.open, b.open, b.open, scan);
    if (!scan) {
      // The bar is completed unscanned.
      fast.e.updateQuote(b.open, b.high, b.low, b.close, j);
      full.e.updateQuote(b.open, b.high, b.low, b.close, j);
      continue;
    }
    if (!agree(fast, full, where + " open")) return;
    const double steps[3][4] = {{b.open, std::max(b.open, c1), std::min(b.open, c1), c1},
                                {b.open, std::max(b.open, c2), b.low, c2},
                                {b.open, b.high, b.low, b.close}};
    for (int i = 0; i < 3; ++i) {
      fast.tick(j, steps[i][0], steps[i][1], steps[i][2], steps[i][3]);
      full.tick(j, steps[i][0], steps[i][1], steps[i][2], steps[i][3]);
      if (!agree(fast, full, where + " tick " + std::to_string(i + 1))) return;
      t.pendingBars += fast.secondary == 20;
      t.potentialBars += fast.secondary == 10;
    }
  }
  t.confirmed += fast.e.getConfirmedPatternCount();
}

class FullRebuild : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(FullRebuild, EveryCallAgreesWithTheFullRebuild) {
  // Case 3: the default settings, then the second set from the middle of each series.
  // Case 4: the default settings, scanned on every seventh bar only.
  const int which = std::get<0>(GetParam());
  const Settings& s = kSettings[which >= 3 ? 0 : which];
  const Settings* later = which == 3 ? &kSettings[1] : nullptr;
  Totals t;
  for (const std::string& name : qeltest::allSeries()) {
    replay(name, s, later, std::get<1>(GetParam()), t, which == 4 ? 7 : 1);
    if (HasFailure()) return;
  }
  // The replay must exercise every stage, or agreement would prove little.
  EXPECT_GT(t.confirmed, 10);
  EXPECT_GT(t.pendingBars, 0);
  EXPECT_GT(t.potentialBars, 10);
}

INSTANTIATE_TEST_SUITE_P(Replay, FullRebuild,
                         ::testing::Combine(::testing::Values(0, 1, 2, 3, 4), ::testing::Bool()),
                         [](const auto& info) {
                           const int which = std::get<0>(info.param);
                           return std::string(which == 3   ? "ChangedMidway"
                                              : which == 4 ? "EverySeventh"
                                                           : kSettings[which].name) +
                                  (std::get<1>(info.param) ? "Ticks" : "Bars");
                         });

}  // namespace
