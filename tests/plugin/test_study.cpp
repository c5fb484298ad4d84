// The pattern study on real bars, driven by the host runtime as a chart drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <set>
#include <string>

#include "qelcore.h"
#include "../../plugin/qelPatternTransfer.h"
#include "tests/plugin/studyHarness.h"

using namespace studytest;
using qelplug::PatternEntry;

namespace {

// An engine of the linked qelcore, fed bars [start, end) as the study feeds them: single
// precision prices widened to double, engine bar = index - start, a pivot check before every
// bar but the first. Returns the JSON texts of its confirmed patterns after the scans.
std::vector<std::string> referenceConfirmed(const std::vector<qelhost::Bar>& bars, int start) {
  const int32_t h = ::initEngine();
  // The scan defaults are used unchanged, so the result can be compared only with a study whose
  // own inputs are left at their defaults.
  const qelhost::ScanSettings defaults;
  EXPECT_EQ(::setBooleanParams(h, defaults.booleans), 1);
  EXPECT_EQ(::setNonBooleanParams(h, defaults.numbers), 1);
  for (int k = start; k < int(bars.size()); ++k) {
    if (k > start) ::checkForPivot(h);
    // The round trip changes low digits: 0.1 becomes about 0.1000000015. Feeding the unrounded
    // doubles could shift ratios slightly and make the pattern texts differ from the study's.
    const auto w = [](double v) { return double(float(v)); };
    EXPECT_EQ(::addQuote(h, w(bars[k].open), w(bars[k].high), w(bars[k].low), w(bars[k].close), k - start), 1);
  }
  ::primaryScan(h);
  ::secondaryScan(h);
  std::vector<std::string> out;
  // The list's length is not asked for; the first empty text marks its end.
  for (int32_t k = 0;; ++k) {
    const std::string t = qelhost::utf16ToUtf8(::requestPatternJSON(100, h, k));
    if (t.empty()) break;
    out.push_back(t);
  }
  ::closeEngine(h);
  return out;
}

}  // namespace

// With 5000 bars and the default of 1000 bars to use, feeding starts at 5000 - 1000 = 4000. Chart
// bars 4000 to 4999 become engine bars 0 to 999.
TEST(PatternStudy, LateStartFeedsTheNewestBarsWithEngineBarsFromTheStartBar) {
  const auto bars = firstBars("spx_daily.csv", 5000);
  StudyChart c;
  c.calculate(bars);
  EXPECT_EQ(c.slot(4), 4000);
  // Slot 1 is at least 1 while an engine is open and 0 when there is none, as the last-call and
  // busy tests check.
  ASSERT_GE(c.slot(1), 1);
  Core& core = Core::shared();
  EXPECT_EQ(core.getQuoteCount(c.handle()), 1000);
  EXPECT_EQ(c.slot(2), 4999);

  // Same bars, same bar numbers, same patterns as an engine fed directly.
  const auto mine = core.patterns(100, c.handle());
  // Whole JSON texts are compared, in order, so a shifted bar number or a price fed at another
  // precision would show up here.
  EXPECT_EQ(mine, referenceConfirmed(bars, 4000));
  EXPECT_FALSE(mine.empty()) << "five thousand S&P days hold confirmed patterns";

  // The confirmed buffer holds them all, in end-bar order, with engine bar numbers.
  const int32_t count = core.getConfirmedCount(c.handle());
  // The number of entries to draw is capped at 1000, so an engine holding 1200 confirmed patterns
  // would still give 1000.
  EXPECT_EQ(c.slot(11), std::min(count, 1000));
  const PatternEntry* buf = c.buffer(1);
  ASSERT_NE(buf, nullptr);
  // Neighbours are compared with "less or equal" because several patterns may end on the same bar.
  for (int k = 1; k < c.slot(11); ++k) EXPECT_LE(buf[k - 1].PEnd, buf[k].PEnd);
  for (int k = 0; k < c.slot(11); ++k) {
    EXPECT_GE(buf[k].PStart, 0);
    // A chart index such as 4999 left in an entry would fail here, as engine bars stop at 999.
    EXPECT_LT(buf[k].PEnd, 1000);
  }
  for (const auto& m : c.messages()) {
    EXPECT_EQ(m.find("addQuote"), std::string::npos) << m;
    EXPECT_EQ(m.find("Params"), std::string::npos) << m;
  }
}

// A chart shorter than the 1000 bars to use must not get a negative start bar: 300 - 1000 becomes
// 0.
TEST(PatternStudy, ShortChartStartsAtBarZeroAndFeedsEveryBarOnTheFirstCalculation) {
  StudyChart c;
  c.calculate(firstBars("spx_daily.csv", 300));
  EXPECT_EQ(c.slot(4), 0);
  // Bar 0 reaches the engine on the very first calculation of a new study too.
  EXPECT_EQ(Core::shared().getQuoteCount(c.handle()), 300);
}

TEST(PatternStudy, TickSizeDecimals) {
  // The expected count is not simply the number of digits in the tick: 0.015625 has six decimals
  // but gives 5, 25 gives 2 and 1 gives 1.
  const struct {
    float tick;
    int decimals;
  } cases[] = {{0.25f, 2}, {0.0001f, 4}, {1e-05f, 5}, {0.015625f, 5}, {25.0f, 2}, {1.0f, 1}};
  const auto bars = firstBars("aapl_daily_2013.csv", 252);
  for (const auto& t : cases) {
    StudyChart c(t.tick);
    c.calculate(bars);
    EXPECT_EQ(c.slot(6), t.decimals) << t.tick;
  }
}

// No bars are calculated here, so everything checked must already be set once the study has been
// created.
TEST(PatternStudy, DeclaresItselfForTheHost) {
  StudyChart c;
  const QelStudyInterface& sc = c.study->sc();
  EXPECT_STREQ(sc.graphName.c_str(), "Qelvane Scanner");
  EXPECT_STREQ(sc.description.c_str(), "Qelvane v23.07.11");
  EXPECT_EQ(sc.graphRegion, 0);
  EXPECT_EQ(sc.autoLoop, 1);
  EXPECT_NE(sc.drawCallback, nullptr);
  EXPECT_EQ(c.study->inputCount(), 60);
  EXPECT_EQ(c.study->plugin().dllName(), "Qelvane");
  EXPECT_EQ(c.study->plugin().dllVersion(), 2515);

  const QelInput& total = sc.inputs[53];
  EXPECT_STREQ(total.name.c_str(), "Total Bars To Use");
  EXPECT_EQ(total.kind, qelsdk::kInputInteger);
  EXPECT_EQ(total.attribute, 1);
  EXPECT_EQ(total.value, 1000);
  EXPECT_EQ(total.minimum, 200);
  EXPECT_EQ(total.maximum, 10000);
  // Input 53 is the one input with attribute 1; the loop holds the other 59 to 0.
  for (int k = 0; k < 60; ++k) {
    if (k == 53) continue;
    EXPECT_EQ(sc.inputs[k].attribute, 0) << k;
  }

  EXPECT_STREQ(sc.inputs[22].listItems.c_str(), "Update: Once per Bar;Every X Seconds");
  EXPECT_EQ(sc.inputs[23].minimum, 1);
  EXPECT_EQ(sc.inputs[28].getColour(), qelRGB(0, 100, 0));
  EXPECT_EQ(sc.inputs[59].getColour(), qelRGB(255, 204, 204));
  EXPECT_TRUE(sc.inputs[0].minimum > sc.inputs[0].maximum) << "yes/no inputs have no limits";

  // The order matters, since the names are checked by subgraph index. The subgraphs draw nothing
  // on the chart but still count for the summary, and the empty name at index 7 shows that the
  // list ends there.
  const char* names[] = {"Status", "Potential", "Pattern", "Bars", "HOP", "T1", "T2"};
  for (int k = 0; k < 7; ++k) {
    EXPECT_STREQ(sc.subgraphs[k].name.c_str(), names[k]);
    EXPECT_EQ(sc.subgraphs[k].drawStyle, qelsdk::kDrawIgnore);
    EXPECT_EQ(sc.subgraphs[k].includeInSummary, 1);
    EXPECT_EQ(sc.subgraphs[k].primaryColour, 0u);
  }
  EXPECT_TRUE(sc.subgraphs[7].name.empty());
}

TEST(PatternStudy, SummaryShowsTheEngineNewestConfirmedPattern) {
  for (const char* file : {"spx_daily.csv", "btcusd_h4.csv", "eurusd_h1.csv"}) {
    SCOPED_TRACE(file);
    const auto& bars = series(file).bars;
    StudyChart c(qelhost::tickSizeOf(series(file)));
    c.input(qelplug::inShowPending, 0);  // the summary then follows the confirmed list alone
    c.calculate(bars);
    const int32_t n = int32_t(bars.size());
    const int32_t h = c.handle();
    ASSERT_GE(h, 0);
    Core& core = Core::shared();

    // The engine's own newest visible confirmed pattern, read from its flat form.
    int chosen = -1;
    double best = -1, type = 0, dir = 0, stop = 0, t1 = 0, t2 = 0;
    // requestPattern has to come before the item reads: requestPatternItem takes no pattern index
    // and answers for the pattern last requested. Any result other than 57 ends the walk.
    for (int k = 0; core.requestPattern(100, h, k) == 57; ++k) {
      if (core.requestPatternItem(h, 0) != 1.0) continue;
      const double end = core.requestPatternItem(h, 11);
      // Of patterns ending on the same bar the first one is kept. Since best starts at -1, a
      // pattern ending on engine bar 0 can still be chosen.
      if (end <= best) continue;
      chosen = k, best = end;
      dir = core.requestPatternItem(h, 2), type = core.requestPatternItem(h, 3);
      stop = core.requestPatternItem(h, 4), t1 = core.requestPatternItem(h, 5), t2 = core.requestPatternItem(h, 6);
    }
    ASSERT_GE(chosen, 0) << "a long real series holds a visible confirmed pattern";
    // The end bar is an engine bar, so the start bar is taken off as well. With 5000 bars, start
    // bar 4000 and end bar 990, the age is 4999 - 4000 - 990 = 9.
    const int32_t age = n - 1 - c.slot(4) - int32_t(best);
    const auto pattern = c.row("Pattern", n - 1);
    // The sign carries the direction: a bearish pattern of type 4 shows as -4.
    EXPECT_EQ(pattern.value, float(dir * type));
    EXPECT_EQ(pattern.text, qelplug::patternName(int(type), qelplug::NameCase::Upper));
    EXPECT_EQ(c.row("Bars", n - 1).value, float(age));
    EXPECT_EQ(c.row("HOP", n - 1).value, float(stop));
    EXPECT_EQ(c.row("T1", n - 1).value, float(t1));
    EXPECT_EQ(c.row("T2", n - 1).value, float(t2));
    const auto status = c.row("Status", n - 1);
    // A pattern counts as fresh at ages 0, 1 and 2. From age 3 the status falls to 0 with a blank
    // text, while the Pattern row keeps showing it.
    EXPECT_EQ(status.value, age < 3 ? float(dir) : 0.0f);
    EXPECT_EQ(status.text, age < 3 ? "C" : " ");
    EXPECT_EQ(status.background, qelRGB(255, 255, 189));
    const QelColour statusColour = status.value > 0   ? qelRGB(0, 100, 0)
                                   : status.value < 0 ? qelRGB(128, 0, 0)
                                                      : qelRGB(128, 128, 128);
    EXPECT_EQ(status.primary, statusColour);
    EXPECT_EQ(pattern.background, dir > 0 ? qelRGB(200, 255, 200) : qelRGB(255, 204, 204));
    EXPECT_EQ(c.row("T2", n - 1).background, pattern.background);
  }
}

TEST(PatternStudy, ConfirmedToShowKeepsOnlyTheLatestVisible) {
  const auto bars = firstBars("spx_daily.csv", 5000);
  StudyChart all, one;
  all.calculate(bars);
  one.input(qelplug::inConfirmedToShow, 1);
  one.calculate(bars);
  // Equal counts show that the limit hides entries by clearing Active and does not remove them
  // from the buffer.
  ASSERT_EQ(all.slot(11), one.slot(11));
  int visibleAll = 0, visibleOne = 0, lastVisible = -1;
  for (int k = 0; k < all.slot(11); ++k) {
    visibleAll += all.buffer(1)[k].Active;
    // Entries are in end-bar order, so the last active one met is the latest.
    if (all.buffer(1)[k].Active) lastVisible = all.buffer(1)[k].PEnd;
  }
  for (int k = 0; k < one.slot(11); ++k)
    if (one.buffer(1)[k].Active) {
      ++visibleOne;
      EXPECT_EQ(one.buffer(1)[k].PEnd, lastVisible);
    }
  // With a single visible pattern in the unlimited chart, the limit of 1 would prove nothing.
  EXPECT_GT(visibleAll, 1);
  EXPECT_EQ(visibleOne, 1);
}

TEST(PatternStudy, RecalculationRecreatesTheEngineWithTheSamePatterns) {
  const auto bars = firstBars("btcusd_h4.csv", 3000);
  StudyChart c;
  c.calculate(bars);
  Core& core = Core::shared();
  const int32_t first = c.handle();
  const auto before = core.patterns(100, first);
  const int32_t drawn = c.slot(11);
  // Copied before the second calculation, because the study's buffer may be rewritten or replaced
  // by it.
  std::vector<PatternEntry> entries(c.buffer(1), c.buffer(1) + drawn);

  c.chart.calculate(*c.study);
  // A fresh engine with the bars once, not twice; the old slot was freed and reused.
  EXPECT_EQ(c.handle(), first);
  EXPECT_EQ(core.getQuoteCount(c.handle()), 1000);
  EXPECT_EQ(core.patterns(100, c.handle()), before);
  ASSERT_EQ(c.slot(11), drawn);
  for (int k = 0; k < drawn; ++k) {
    EXPECT_EQ(c.buffer(1)[k].ID, entries[k].ID) << k;
    EXPECT_EQ(c.buffer(1)[k].PEnd, entries[k].PEnd) << k;
    EXPECT_EQ(c.buffer(1)[k].Active, entries[k].Active) << k;
  }
}

TEST(PatternStudy, LastCallClosesTheEngineAndFreesTheBuffers) {
  const auto bars = firstBars("spx_daily.csv", 1500);
  StudyChart c;
  c.calculate(bars);
  const int32_t h = c.handle();
  ASSERT_GE(h, 0);
  Core& core = Core::shared();
  // These checks make sure there is something to release, so that the zeros expected after the
  // last call mean something.
  ASSERT_EQ(core.getQuoteCount(h), 1000);
  ASSERT_GT(c.slot(11), 0);

  // The host's last call, made through the instance's own record.
  QelStudyInterface& sc = c.study->sc();
  sc.lastCall = 1;
  sc.index = int32_t(bars.size()) - 1;
  c.study->plugin().findStudy("scsf_QELSetup")(sc);
  // The flag was set by hand on the instance's own record, so it is cleared before the chart
  // calculates again below.
  sc.lastCall = 0;

  // A closed handle answers -2, which differs from the 0 quotes of an open engine that has not
  // been fed.
  EXPECT_EQ(core.getQuoteCount(h), -2) << "the engine's slot is empty";
  EXPECT_EQ(c.slot(1), 0);
  // The last fed bar goes back to -1 and not to 0, because 0 is a valid bar index.
  EXPECT_EQ(c.slot(2), -1);
  EXPECT_EQ(c.slot(5), 0);
  EXPECT_EQ(c.slot(25), 0);
  // Slot 11 counts the entries of buffer 1, so a count left above zero beside a null pointer would
  // lead a reader through null.
  for (int k : {11, 12, 14}) EXPECT_EQ(c.slot(k), 0) << k;
  for (int k : {1, 2, 3}) EXPECT_EQ(c.study->persistentPointer(k), nullptr) << k;

  // The instance comes back to life at its next calculation, with new buffers and engine.
  c.chart.calculate(*c.study);
  EXPECT_NE(c.buffer(1), nullptr);
  EXPECT_EQ(core.getQuoteCount(c.handle()), 1000);
}

TEST(PatternStudy, RefusedBarsAreLoggedAndFeedingGoesOn) {
  auto bars = firstBars("spx_daily.csv", 400);
  bars[150].close = std::nan("");
  StudyChart c;
  c.calculate(bars);
  const auto messages = c.messages();
  const auto refused = std::count(messages.begin(), messages.end(), std::string("QEL addQuote Error: -1."));
  EXPECT_EQ(refused, 1);
  // Just bar 150 is missing: 400 - 1 = 399. The single message also shows that the refused bar is
  // not tried again on later calls.
  EXPECT_EQ(Core::shared().getQuoteCount(c.handle()), 399);

  // A forming bar with a bad price is refused the same way.
  qelhost::Bar tick = bars.back();
  tick.high = std::numeric_limits<double>::infinity();
  // Changing the newest bar goes through updateQuote, not addQuote, so the message names the other
  // call with the same code.
  c.chart.updateNewestBar(tick);
  EXPECT_EQ(c.messages().back(), "QEL updateQuote Error: -1.");
}

TEST(PatternStudy, ScanErrorsAreLoggedWithTheirCode) {
  // With pending and potential patterns both off the engine refuses the secondary scan.
  StudyChart c;
  c.input(qelplug::inShowPending, 0);
  c.input(qelplug::inShowPotential, 0);
  c.calculate(firstBars("spx_daily.csv", 1200));
  const auto messages = c.messages();
  // One message for 1000 fed bars: a scan on every bar would have logged the refusal many times.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "New Bar: QEL secondaryScan Error: -1.");
  EXPECT_EQ(c.study->log()[0].bar, 1199) << "scans run for the newest bar only";
  EXPECT_EQ(c.study->log()[0].show, 1);
  EXPECT_GT(c.slot(11), 0) << "the confirmed patterns are still fetched";
}

TEST(PatternStudy, SetUpAfterBusyFeedsTheWholeRangeInOneCall) {
  const auto bars = firstBars("spx_daily.csv", 5000);
  StudyChart c;
  c.chart.setBusy(true);
  // The newest bar is held back, so 4999 bars go by while the chart is busy.
  c.calculate(std::vector<qelhost::Bar>(bars.begin(), bars.end() - 1));
  EXPECT_EQ(c.slot(1), 0) << "busy calls do nothing";
  EXPECT_EQ(c.slot(25), 0);

  // The first call after loading is for a new bar: the set-up feeds bars 4000..4999 at once.
  c.chart.setBusy(false);
  // The start bar is worked out from the count at set-up. With the appended bar that is 5000 -
  // 1000 = 4000; taken from the 4999 bars seen while busy it would have been 3999.
  c.chart.appendBar(bars.back());
  EXPECT_EQ(c.slot(4), 4000);
  EXPECT_EQ(c.slot(2), 4999);
  Core& core = Core::shared();
  EXPECT_EQ(core.getQuoteCount(c.handle()), 1000);
  // Feeding the range in one call must give the same patterns as feeding it bar by bar, pivot
  // checks included.
  EXPECT_EQ(core.patterns(100, c.handle()), referenceConfirmed(bars, 4000));
  EXPECT_GT(c.slot(11), 0) << "and scans the newest bar";
}
