// The engine-based indicator studies through the real host and plug-in on real data: what they
// show must be what the oscillator engines compute, bar by bar, in single precision.
#include <algorithm>
#include <cstring>

#include "tests/studies/indicatorHarness.h"

using namespace indtest;

namespace {

constexpr QelColour kBlue = qelRGB(0, 0, 255);
constexpr QelColour kRed = qelRGB(255, 0, 0);
constexpr QelColour kGreen = qelRGB(0, 255, 0);

struct OscCase {
  const char* function;
  Family family;
  int32_t input;        // length input given to the study; -1 = its default
  int32_t enginePeriod; // what the reference engine is created with
  int32_t firstDrawn;
};

// For the RSI studies the first drawn bar is the length input plus 1: 13 gives 14, 1 gives 2 and
// 14 gives 15. KRI with period 13 starts at 20.
const OscCase kOscCases[] = {
    {"scsf_KRISetup", Family::KRI, -1, 13, 20},
    {"scsf_DornRSISetup", Family::Dorn, -1, 13, 14},
    {"scsf_DornRSISetup", Family::Dorn, 1, 1, 2},  // the engine runs length 1 as 2
    {"scsf_RSITolmSetup", Family::Tolm, -1, 14, 15},
};

struct OscParam {
  OscCase c;
  std::string file;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// messages; without it the struct would be printed as raw bytes.
void PrintTo(const OscParam& p, std::ostream* os) {
  *os << p.c.function << " length " << p.c.input << " on " << p.file;
}

std::string paramName(const testing::TestParamInfo<OscParam>& info) {
  // The 5 skips "scsf_". A default length is written as 0, which no case uses as a real input, so
  // the two Dorn cases keep different names: DornRSISetup_0_… and DornRSISetup_1_…
  std::string s = std::string(info.param.c.function + 5) + "_" +
                  std::to_string(info.param.c.input < 0 ? 0 : info.param.c.input) + "_" +
                  info.param.file;
  // Test names take no dots, so "spx_daily.csv" ends up as spx_daily_csv. The cast is needed
  // because isalnum is undefined for negative char values.
  for (char& ch : s)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s;
}

std::vector<OscParam> allOscParams() {
  // Pairs each study case with each series, so a new series is covered by all the studies without
  // a change here.
  std::vector<OscParam> out;
  for (const OscCase& c : kOscCases)
    for (const std::string& f : qeltest::allSeries()) out.push_back({c, f});
  return out;
}

class OscStudyOnRealData : public testing::TestWithParam<OscParam> {};

TEST_P(OscStudyOnRealData, LinesAreTheEngineValuesBarByBar) {
  const OscCase& c = GetParam().c;
  const auto& bars = realBars(GetParam().file);
  const int32_t n = static_cast<int32_t>(bars.size());
  StudyChart chart(bars, c.function, c.input);
  ASSERT_NE(chart.study, nullptr);
  const EngineTrace want = traceEngine(c.family, c.enginePeriod, bars);

  EXPECT_EQ(chart.sc().firstDrawnIndex, c.firstDrawn);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty log.
  EXPECT_TRUE(chart.study->log().empty()) << chart.study->log().front().text;
  const std::vector<float> line0 = chart.line(0);
  int32_t bullish = 0, bearish = 0;
  for (int32_t i = 0; i < n; ++i) {
    // A fatal check, because the engines carry their state forward: after the first wrong bar the
    // later ones would mostly repeat the same failure.
    ASSERT_EQ(line0[i], want.value[i]) << "bar " << i;
    if (c.family == Family::KRI) {
      const float levels[8] = {0, 88.6f, 11.3f, 100.0f, 0.0f, 50.0f, 88.6f, 11.3f};
      for (int k = 1; k < 8; ++k) ASSERT_EQ(chart.value(k, i), levels[k]) << "line " << k;
      // KRI has no swing levels or state; its csh, csl and state vectors are empty and must not be
      // read below.
      continue;
    }
    ASSERT_EQ(chart.value(3, i), want.csh[i]) << "bar " << i;
    ASSERT_EQ(chart.value(4, i), want.csl[i]) << "bar " << i;
    // Slots 0, 3 and 4 are fillers: those lines change from bar to bar and are compared with the
    // engine above.
    const float levels[8] = {0, 70.0f, 30.0f, 0, 0, 50.0f, 70.0f, 30.0f};
    for (int k : {1, 2, 5, 6, 7}) ASSERT_EQ(chart.value(k, i), levels[k]) << "line " << k;
    const int32_t s = want.state[i];
    const bool bull = s == 1 || s == 3, bear = s == 2 || s == 3;
    bullish += bull;
    bearish += bear;
    ASSERT_EQ(chart.sc().subgraphs[2].colours[i], bull ? kGreen : kBlue) << "bar " << i;
    ASSERT_EQ(chart.sc().subgraphs[1].colours[i], bear ? kRed : kBlue) << "bar " << i;
  }
  // Makes sure the series reaches both states; otherwise a band that never leaves blue could pass
  // the colour checks.
  if (c.family != Family::KRI) {
    EXPECT_GT(bullish, 0);
    EXPECT_GT(bearish, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(AllSeries, OscStudyOnRealData, testing::ValuesIn(allOscParams()),
                         paramName);

// Every study on one chart, so that live changes and recalculations are checked on all five.
const char* const kAllStudies[] = {"scsf_KRISetup", "scsf_KRIArrowsSetup", "scsf_DornRSISetup",
                                   "scsf_RSITolmSetup", "scsf_ZorvinSetup"};

// In values each line is followed by its extra arrays, so an index there is not a line number. In
// colours it is.
struct Snapshot {
  std::vector<std::vector<float>> values;
  std::vector<std::vector<QelColour>> colours;
};

// Copies the arrays, since the chart writes into its own at the next tick or calculation. The
// extra arrays are included because a study can keep working values there that no line shows.
Snapshot snapshot(qelhost::StudyInstance& s) {
  Snapshot out;
  for (int k = 0; k < 8; ++k) {
    const QelSubgraph& sg = s.sc().subgraphs[k];
    out.values.emplace_back(sg.values.data, sg.values.data + sg.values.size);
    out.colours.emplace_back(sg.colours.data, sg.colours.data + sg.colours.size);
    for (const QelFloatArray& e : sg.extra) out.values.emplace_back(e.data, e.data + e.size);
  }
  return out;
}

struct AllStudiesChart {
  qelhost::Chart chart;
  // In the order of kAllStudies, which the tests rely on when they index it: 0 KRI, 1 KRI Arrows,
  // 2 Dorn RSI, 3 RSI Tolm, 4 Zorvin Bands.
  std::vector<qelhost::StudyInstance*> studies;
  explicit AllStudiesChart(const std::vector<qelhost::Bar>& bars) {
    chart.setBars(bars);
    for (const char* f : kAllStudies) {
      std::string error;
      studies.push_back(chart.addStudy(plugin(), f, error));
      EXPECT_NE(studies.back(), nullptr) << f << ": " << error;
    }
    chart.calculateAll();
  }
};

TEST(IndicatorStudies, ChangeOfTheNewestBarChangesOnlyThatBar) {
  const auto& all = realBars("aapl_daily_2013.csv");
  const std::vector<qelhost::Bar> bars(all.begin(), all.begin() + 240);
  const int32_t last = static_cast<int32_t>(bars.size()) - 1;
  AllStudiesChart c(bars);
  std::vector<Snapshot> before;
  for (auto* s : c.studies) before.push_back(snapshot(*s));

  // A tick that lifts the newest bar well above its range.
  qelhost::Bar tick = bars.back();
  // The close goes 4 % above the old high and the high follows it, so that the bar stays
  // consistent; open and low are kept.
  tick.close = tick.high * 1.04;
  tick.high = tick.close;
  c.chart.updateNewestBar(tick);

  for (size_t s = 0; s < c.studies.size(); ++s) {
    SCOPED_TRACE(kAllStudies[s]);
    const Snapshot after = snapshot(*c.studies[s]);
    bool newestChanged = false;
    for (size_t a = 0; a < after.values.size(); ++a) {
      ASSERT_EQ(after.values[a].size(), before[s].values[a].size());
      if (after.values[a].empty()) continue;  // an output line the study does not declare
      for (int32_t i = 0; i < last; ++i)
        ASSERT_EQ(after.values[a][i], before[s].values[a][i]) << "array " << a << " bar " << i;
      // One changed array is enough. A tick need not create an arrow, for instance, but it does
      // move the index that the arrows study keeps in an extra array.
      newestChanged |= after.values[a][last] != before[s].values[a][last];
    }
    // The length is checked as well, because a line that is not declared may have no colours at
    // all.
    for (size_t a = 0; a < after.colours.size(); ++a)
      for (int32_t i = 0; i < last && i < static_cast<int32_t>(after.colours[a].size()); ++i)
        ASSERT_EQ(after.colours[a][i], before[s].colours[a][i]);
    // Without this a study that ignores the tick would pass, as its older bars would be unchanged
    // too.
    EXPECT_TRUE(newestChanged);
    EXPECT_TRUE(c.studies[s]->log().empty());
  }
  // The newest values are the engines' after add and update.
  const EngineTrace kri = traceEngine(Family::KRI, 13, bars, &tick);
  const EngineTrace dorn = traceEngine(Family::Dorn, 13, bars, &tick);
  const EngineTrace tolm = traceEngine(Family::Tolm, 14, bars, &tick);
  EXPECT_EQ(c.studies[0]->sc().subgraphs[0].values[last], kri.value[last]);
  EXPECT_EQ(c.studies[1]->sc().subgraphs[0].extra[0][last], kri.value[last]);
  EXPECT_EQ(c.studies[2]->sc().subgraphs[0].values[last], dorn.value[last]);
  EXPECT_EQ(c.studies[3]->sc().subgraphs[0].values[last], tolm.value[last]);

  // Repeating the tick changes nothing.
  std::vector<Snapshot> once;
  for (auto* s : c.studies) once.push_back(snapshot(*s));
  // An update has to start from the state before the newest bar. If it built on the previous
  // update, the same prices sent twice would move the value further.
  c.chart.updateNewestBar(tick);
  for (size_t s = 0; s < c.studies.size(); ++s)
    EXPECT_EQ(snapshot(*c.studies[s]).values, once[s].values) << kAllStudies[s];
}

// A live session: each new bar arrives as its first tick and is then updated tick by tick. The
// lines carry what the engines compute from exactly that feed: one add per bar, then updates.
TEST(IndicatorStudies, LiveTicksFeedEachBarOnceAndUpdateItsNewestValues) {
  const auto& all = realBars("spx_daily.csv");
  // Bars 0 to 299 are history and 300 to 419 arrive live, so the series needs at least 420 bars.
  const std::vector<qelhost::Bar> history(all.begin(), all.begin() + 300);
  const std::vector<qelhost::Bar> live(all.begin() + 300, all.begin() + 420);
  AllStudiesChart c(history);

  // A reference engine next to the study it mirrors, given as an index into kAllStudies. KRI
  // Arrows and Zorvin Bands receive the ticks too, but only their logs are checked.
  struct Engine {
    Family family;
    int32_t h;
    size_t study;
  };
  std::vector<Engine> engines = {{Family::KRI, initKRI(13), 0},
                                 {Family::Dorn, initDorn(13), 2},
                                 {Family::Tolm, initTolm(14), 3}};
  auto feed = [](const Engine& e, const qelhost::Bar& b, bool add) {
    const HostPrices p = hostPrices(b);
    switch (e.family) {
      case Family::KRI:
        return add ? addKRIQuote(e.h, p.open, p.high, p.low, p.close)
                   : updateKRIQuote(e.h, p.open, p.high, p.low, p.close);
      case Family::Dorn:
        return add ? addDornQuote(e.h, p.open, p.high, p.low, p.close)
                   : updateDornQuote(e.h, p.open, p.high, p.low, p.close);
      default:
        return add ? addTolmQuote(e.h, p.open, p.high, p.low, p.close)
                   : updateTolmQuote(e.h, p.open, p.high, p.low, p.close);
    }
  };
  auto value = [](const Engine& e) {
    return float(e.family == Family::KRI ? getKRI(e.h)
                 : e.family == Family::Dorn ? getDornRS(e.h) : getTolmRS(e.h));
  };
  // The reference engines must see the history first: the studies took it in when the chart was
  // calculated, and both sides have to enter the live part in the same state.
  for (const Engine& e : engines)
    for (const auto& b : history) ASSERT_EQ(feed(e, b, true), 1);

  for (size_t k = 0; k < live.size(); ++k) {
    // A bar's ticks end where the next bar begins. The last live bar has no successor, so its own
    // time plus 1 serves as the end.
    const int64_t next = k + 1 < live.size() ? live[k + 1].time : live[k].time + 1;
    const auto ticks = qelhost::ticksOfBar(live[k], next, 4);
    // Live bar 0 is chart bar 300. The index stays the same for all ticks of a bar, since only the
    // first one appends.
    const int32_t i = static_cast<int32_t>(history.size() + k);
    for (size_t t = 0; t < ticks.size(); ++t) {
      if (t == 0)
        c.chart.appendBar(ticks[t].bar);
      else
        c.chart.updateNewestBar(ticks[t].bar);
      // Compared after every tick and not just at the end of the bar, so an error that a later
      // update would cover up still shows.
      for (const Engine& e : engines) {
        ASSERT_EQ(feed(e, ticks[t].bar, t == 0), 1);
        ASSERT_EQ(c.studies[e.study]->sc().subgraphs[0].values[i], value(e))
            << kAllStudies[e.study] << " bar " << i << " tick " << t;
      }
    }
  }
  // These engines belong to the test and are closed here; those of the studies go with the chart.
  closeKRI(engines[0].h), closeDorn(engines[1].h), closeTolm(engines[2].h);
  for (auto* s : c.studies) EXPECT_TRUE(s->log().empty()) << s->graphName();
}

TEST(IndicatorStudies, RecalculationFromBarZeroGivesTheSameValues) {
  const auto& bars = realBars("eurusd_h1.csv");
  AllStudiesChart c(bars);
  std::vector<Snapshot> first;
  for (auto* s : c.studies) first.push_back(snapshot(*s));
  // Ticks in between must not leave anything behind in a recalculation.
  qelhost::Bar tick = bars.back();
  // Pushes the newest bar down: the low drops by 3 % and the close sits on it, so the engines take
  // in a clearly different price.
  tick.low = tick.low * 0.97;
  tick.close = tick.low;
  c.chart.updateNewestBar(tick);
  // Puts the original bar back, so the recalculation reads the same input as the first one. Any
  // difference left must then come from state kept in a study or its engine.
  c.chart.updateNewestBar(bars.back());
  c.chart.calculateAll();
  for (size_t s = 0; s < c.studies.size(); ++s) {
    const Snapshot again = snapshot(*c.studies[s]);
    EXPECT_EQ(again.values, first[s].values) << kAllStudies[s];
    EXPECT_EQ(again.colours, first[s].colours) << kAllStudies[s];
  }
}

TEST(IndicatorStudies, EnginesAreRecreatedAtEachCalculationAndClosedAtTheLastCall) {
  PluginCore& core = PluginCore::shared();
  ASSERT_NE(core.initKRI, nullptr);
  const auto& all = realBars("spx_daily.csv");
  const std::vector<qelhost::Bar> bars(all.begin(), all.begin() + 400);
  {
    AllStudiesChart c(bars);
    // With the calculation in the constructor this makes four set-ups. If each one left its
    // engines open, eight Kirrane engines would exist by now instead of two.
    for (int k = 0; k < 3; ++k) c.chart.calculateAll();
    // Two Kirrane engines (KRI, KRI Arrows) and one of each RSI family are open, no more.
    const int32_t kri = core.initKRI(13), dorn = core.initDorn(13), tolm = core.initTolm(14);
    // A new engine gets the lowest free handle, counted from 0, so the handle equals the number of
    // engines already open.
    EXPECT_EQ(kri, 2);
    EXPECT_EQ(dorn, 1);
    EXPECT_EQ(tolm, 1);
    // The probes must be closed again, or the check after the chart is gone would count them as
    // left over.
    core.closeKRI(kri), core.closeDorn(dorn), core.closeTolm(tolm);
  }
  // The chart is gone: every study had its last call and closed its engine.
  const int32_t kri = core.initKRI(13), dorn = core.initDorn(13), tolm = core.initTolm(14);
  // Handle 0 means that the table is empty. The shared plug-in stays loaded, so this also needs
  // earlier tests to have destroyed their charts.
  EXPECT_EQ(kri, 0);
  EXPECT_EQ(dorn, 0);
  EXPECT_EQ(tolm, 0);
  core.closeKRI(kri), core.closeDorn(dorn), core.closeTolm(tolm);
}

TEST(KirraneStudy, ShortChartShowsZeroThroughout) {
  const auto& all = realBars("aapl_daily_2013.csv");
  // Bars 0 to 19, which is one bar short of the first drawn index 20. The study declares that
  // index even though the chart does not have the bar.
  const std::vector<qelhost::Bar> bars(all.begin(), all.begin() + 20);
  StudyChart chart(bars, "scsf_KRISetup");
  EXPECT_EQ(chart.sc().firstDrawnIndex, 20);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(chart.value(0, i), 0.0f) << i;
}

TEST(RSITolmStudy, ZeroUntilTheSeedBar) {
  StudyChart chart(realBars("spx_daily.csv"), "scsf_RSITolmSetup");
  // Length 14 needs 14 price changes, and the last of them comes with bar 14. Drawing starts one
  // bar later, at 15.
  for (int32_t i = 0; i <= 13; ++i) EXPECT_EQ(chart.value(0, i), 0.0f) << i;
  EXPECT_NE(chart.value(0, 14), 0.0f);
}

TEST(RSIStudies, SwingLevelsUndrawnAndBandPrimaryBeforeTheFirstSwing) {
  for (const char* f : {"scsf_DornRSISetup", "scsf_RSITolmSetup"}) {
    SCOPED_TRACE(f);
    StudyChart chart(realBars("aapl_daily_2013.csv"), f);
    // The levels are 0.0 until a swing is confirmed; with zeros drawn they would show as a line
    // along the bottom of the region.
    EXPECT_EQ(chart.sc().subgraphs[3].drawZeros, 0);
    EXPECT_EQ(chart.sc().subgraphs[4].drawZeros, 0);
    // Up to the first confirmed swing both levels are 0.0 and the band is blue.
    int32_t i = 0;
    while (chart.value(3, i) == 0.0f && chart.value(4, i) == 0.0f) {
      EXPECT_EQ(chart.sc().subgraphs[1].colours[i], kBlue) << i;
      EXPECT_EQ(chart.sc().subgraphs[2].colours[i], kBlue) << i;
      ++i;
    }
    // So at least bars 0 to 14 went through the loop, and the colour checks in it did run.
    EXPECT_GT(i, 14);
    EXPECT_LT(i, chart.sc().barCount);
  }
}

// What a trader sees in the study list and the chart's legend.
TEST(IndicatorStudies, DeclareTheirNamesLinesAndRegions) {
  struct Case {
    const char* function;
    const char* name;
    const char* description;
    int32_t region;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {"scsf_KRISetup", "KRI", "Kirrane v23.07.11", 1,
       {"KRI", "Overbought", "Oversold", "Upper Band", "Lower Band", "Midline", "Fill Top",
        "Fill Bottom"}},
      {"scsf_KRIArrowsSetup", "KRI Arrows", "Kirrane Arrows v23.07.11", 0,
       {"Cross Up", "Cross Down", "KRI Dot Bearish", "KRI Dot Bullish"}},
      {"scsf_DornRSISetup", "Dorn RSI", "Dorn RSI v23.07.11", 1,
       {"Dorn RSI", "Overbought", "Oversold", "Last CSH", "Last CSL", "Midline", "Fill Top",
        "Fill Bottom"}},
      {"scsf_RSITolmSetup", "RSI Tolm", "RSI Tolm v23.07.11", 1,
       {"RSI Tolm", "Overbought", "Oversold", "Last CSH", "Last CSL", "Midline", "Fill Top",
        "Fill Bottom"}},
      {"scsf_ZorvinSetup", "Zorvin Bands", "Zorvin Bands v23.07.11", 0,
       {"OuterU", "InnerU", "InnerL", "OuterL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    qelhost::Chart chart;
    std::string error;
    qelhost::StudyInstance* s = chart.addStudy(plugin(), c.function, error);
    // Nothing is calculated here: names, region and auto loop have to be set when the study is
    // added.
    ASSERT_NE(s, nullptr) << error;
    EXPECT_STREQ(s->sc().graphName.c_str(), c.name);
    EXPECT_STREQ(s->sc().description.c_str(), c.description);
    EXPECT_EQ(s->sc().graphRegion, c.region);
    EXPECT_EQ(s->sc().autoLoop, 1);
    for (size_t k = 0; k < c.lines.size(); ++k)
      EXPECT_STREQ(s->sc().subgraphs[k].name.c_str(), c.lines[k]);
    EXPECT_TRUE(s->sc().subgraphs[c.lines.size()].name.empty());
  }
}

TEST(RSIStudies, LengthInputAsTheTraderSeesIt) {
  struct Case {
    const char* function;
    const char* name;
    int32_t value;
  };
  for (const Case& c : {Case{"scsf_DornRSISetup", "Dorn RSI Length", 13},
                        Case{"scsf_RSITolmSetup", "RSI Tolm Length", 14}}) {
    qelhost::Chart chart;
    std::string error;
    qelhost::StudyInstance* s = chart.addStudy(plugin(), c.function, error);
    ASSERT_NE(s, nullptr) << error;
    // Read before the setInput calls below, while the input still holds its default.
    const QelInput& in = s->sc().inputs[0];
    EXPECT_STREQ(in.name.c_str(), c.name);
    EXPECT_EQ(in.kind, qelsdk::kInputInteger);
    EXPECT_EQ(in.getInt(), c.value);
    EXPECT_STREQ(in.description.c_str(), "Set Input Length. Range is 1 to 500.");
    // The host keeps the value within the declared limits 1 to 500.
    EXPECT_TRUE(s->setInput(0, 0));
    // A value out of range is accepted and moved to the nearest limit, not refused: setInput
    // returns true, 0 becomes 1 and 900 becomes 500.
    EXPECT_EQ(s->sc().inputs[0].getInt(), 1);
    EXPECT_TRUE(s->setInput(0, 900));
    EXPECT_EQ(s->sc().inputs[0].getInt(), 500);
    EXPECT_EQ(s->inputCount(), 1);
  }
}

}  // namespace
