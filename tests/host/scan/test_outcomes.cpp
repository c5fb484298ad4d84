// What happened after each confirmed pattern: the follower on hand-made bars, the statistics, and
// the replay on real data against the engine shown bar by bar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>

#include "host/io/qelCsv.h"
#include "host/io/qelPrices.h"
#include "platform/qelGfxRecording.h"
#include "host/scan/qelOutcomes.h"
#include "host/scan/qelScanLinked.h"
#include "host/scan/qelScanOutput.h"
#include "qelcore.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

// A bullish pattern: D 100, stop 95, T1 105, T2 110, entry 101 (risk 5 from D, 6 from the entry).
SeenPattern bullish(int32_t span = 40) {
  SeenPattern s;
  s.items[0] = 1;
  s.items[2] = 1;
  s.items[3] = 4;
  s.items[4] = 95;
  s.items[5] = 105;
  s.items[6] = 110;
  s.items[10] = 10;
  s.items[11] = 10 + span;
  s.items[22] = 100;
  s.seenBar = 0;
  s.entry = 101;
  s.completion = 100;
  return s;
}

// The mirror: D 100, stop 105, T1 95, T2 90, entry 99.
SeenPattern bearish() {
  SeenPattern s = bullish();
  s.items[2] = -1;
  s.items[4] = 105;
  s.items[5] = 95;
  s.items[6] = 90;
  s.entry = 99;
  return s;
}

std::vector<Bar> barsOf(std::vector<std::pair<double, double>> highLow) {
  std::vector<Bar> bars(1);  // bar 0: where the pattern was seen
  bars[0].high = bars[0].low = bars[0].close = 101;
  for (auto [h, l] : highLow) {
    Bar b;
    b.high = h;
    b.low = l;
    b.open = b.close = (h + l) / 2;
    bars.push_back(b);
  }
  return bars;
}

struct FollowCase {
  const char* what;
  bool bear;
  std::vector<std::pair<double, double>> bars;
  int32_t timeoutBars;
  Outcome outcome;
  bool ambiguous, t2;
  int32_t toT1, toT2, toStop;
  double mfe, mae;  // from D, in its risk
  double rCompletion, rSeen;
};

}  // namespace

TEST(OutcomeFollower, HandMadeSeriesWithKnownAnswers) {
  // R: T1 first earns |T1 - entry| / risk (5 / 5 from D, 4 / 6 from the seen close 101), the
  // stop -1, a time-out or an open pattern its last close against the entry.
  const FollowCase cases[] = {
      {"rise through T1, then T2", false, {{103, 100}, {106, 101}, {108, 104}, {111, 107}}, 0,
       Outcome::T1, false, true, 2, 4, -1, 1.2, 0, 1, 4.0 / 6},
      {"stopped", false, {{102, 99}, {101, 94.5}, {120, 100}}, 0, Outcome::Stop, false, false, -1, -1, 2,
       0.4, 1.1, -1, -1},
      {"timed out", false, {{104, 97}, {103, 96}, {104.9, 95.1}, {130, 50}}, 3, Outcome::Timeout, false,
       false, -1, -1, -1, 0.98, 0.98, 0, -1.0 / 6},
      {"one bar reaches the stop and T1", false, {{102, 99}, {106, 94}}, 0, Outcome::Stop, true, false,
       -1, -1, 2, 1.2, 1.2, -1, -1},
      {"still open when the data ends", false, {{102, 99}, {104, 98}}, 0, Outcome::Open, false, false, -1,
       -1, -1, 0.8, 0.4, 0.2, 0},
      {"T1, then the stop before T2", false, {{105, 100}, {109, 100}, {100, 95}, {115, 100}}, 0,
       Outcome::T1, false, false, 1, -1, 3, 1.0, 0, 1, 4.0 / 6},
      {"T1 and T2 in one bar", false, {{112, 100}}, 0, Outcome::T1, false, true, 1, 1, -1, 2.4, 0, 1, 4.0 / 6},
      {"bearish: falls through T1 and T2", true, {{100, 96}, {99, 94}, {98, 89}}, 0, Outcome::T1, false,
       true, 2, 3, -1, 1.2, 0, 1, 4.0 / 6},
      {"bearish: stopped", true, {{105, 98}}, 0, Outcome::Stop, false, false, -1, -1, 1, 0.4, 1.0, -1, -1},
  };
  for (const FollowCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SeenPattern s = c.bear ? bearish() : bullish();
    FollowRules rules;
    rules.timeoutBars = c.timeoutBars;
    const FollowResult r = followPattern(s, barsOf(c.bars), 0, rules);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.ambiguous, c.ambiguous);
    EXPECT_EQ(r.t2, c.t2);
    EXPECT_EQ(r.barsToT1, c.toT1);
    EXPECT_EQ(r.barsToT2, c.toT2);
    EXPECT_EQ(r.barsToStop, c.toStop);
    EXPECT_DOUBLE_EQ(r.risk, 5);
    EXPECT_NEAR(r.mfe, c.mfe, 1e-5);
    EXPECT_NEAR(r.mae, c.mae, 1e-5);
    EXPECT_NEAR(r.rCompletion, c.rCompletion, 1e-12);
    EXPECT_NEAR(r.rSeen, c.rSeen, 1e-12);
  }
  // The first-seen close already past the stop: no seen risk, no seen R; the completion's stands.
  SeenPattern late = bullish();
  late.entry = 94.5;
  const FollowResult r = followPattern(late, barsOf({{106, 96}}), 0, FollowRules{});
  EXPECT_TRUE(std::isnan(r.seenRisk));
  EXPECT_TRUE(std::isnan(r.rSeen));
  EXPECT_EQ(r.rCompletion, 1);
  late.entry = 95;  // exactly at the stop: a risk of 0 is no risk either
  EXPECT_TRUE(std::isnan(followPattern(late, barsOf({{106, 96}}), 0, FollowRules{}).rSeen));
}

TEST(OutcomeFollower, DecidesOnTheFilesPricesAgainstThePrintedLevels) {
  // As the status reads them: the file's own bars against the levels rounded to its decimals.
  struct Case {
    const char* what;
    int dir;
    double completion, stop, t1, t2;  // the engine's levels
    std::vector<std::pair<double, double>> bars;
    Outcome outcome;
    double risk, rCompletion, mfe, mae;
  };
  const Case cases[] = {
      // Printed stop 1.30 (engine 1.2997): a low of 1.30 reaches it before T1 1.47.
      {"stop reached only at its printed value", 1, 1.31, 1.2997, 1.4702, 1.6, {{1.35, 1.30}, {1.48, 1.40}},
       Outcome::Stop, 0.01, -1, 4, 1},
      // 123456.79 in single precision is 123456.7890625, short of the engine's stop 123456.7895.
      {"a price single precision cannot hold", -1, 123456.5, 123456.7895, 123450.0, 123440.0,
       {{123456.79, 123455.0}, {123456.0, 123449.0}}, Outcome::Stop, 0.29, -1, 1.5 / 0.29, 1},
      // The same on the target's side: the printed T1 1.47 (engine 1.4703) is reached.
      {"T1 reached at its printed value", 1, 1.31, 1.2, 1.4703, 1.6, {{1.47, 1.31}}, Outcome::T1, 0.11,
       0.16 / 0.11, 0.16 / 0.11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeenPattern s = bullish();
    s.items[2] = c.dir;
    s.items[4] = c.stop;
    s.items[5] = c.t1;
    s.items[6] = c.t2;
    s.completion = c.completion;
    s.entry = c.completion;
    s.decimals = 2;
    std::vector<Bar> bars = barsOf(c.bars);
    bars[0].high = bars[0].low = bars[0].close = c.completion;
    const FollowResult r = followPattern(s, bars, 0, FollowRules{});
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_NEAR(r.risk, c.risk, 1e-9);
    EXPECT_NEAR(r.rCompletion, c.rCompletion, 1e-9);
    EXPECT_NEAR(r.mfe, c.mfe, 1e-6);  // in the same risk as R
    EXPECT_NEAR(r.mae, c.mae, 1e-6);
    const PatternStatus st = walkStatus(c.dir, roundToDecimals(c.stop, 2), roundToDecimals(c.t1, 2),
                                        roundToDecimals(c.t2, 2), bars, 1);
    EXPECT_EQ(st == PatternStatus::stopped, c.outcome == Outcome::Stop);
  }
}

TEST(OutcomeFollower, AStopRoundedOntoTheCompletionHasNoRiskToDivideBy) {
  // Completion 10.81, the engine's stop 10.8143 on a 2-decimal file: printed 10.81, risk 0.
  SeenPattern s = bullish();
  s.items[2] = -1;
  s.items[4] = 10.8143;
  s.items[5] = 10.5;
  s.items[6] = 10.3;
  s.completion = 10.81;
  s.entry = 10.80;
  s.decimals = 2;
  std::vector<Bar> bars = barsOf({{10.81, 10.6}, {10.7, 10.4}});
  const FollowResult r = followPattern(s, bars, 0, FollowRules{});
  EXPECT_EQ(r.outcome, Outcome::Stop);  // a high at the completion is at the stop
  EXPECT_EQ(r.risk, 0);
  EXPECT_TRUE(std::isnan(r.rCompletion));
  EXPECT_TRUE(std::isnan(r.mfe));
  EXPECT_TRUE(std::isnan(r.mae));
  EXPECT_NEAR(r.rSeen, -1, 0);  // the first-seen close has a risk of its own
  EXPECT_EQ(walkStatus(-1, 10.81, 10.5, 10.3, bars, 1), PatternStatus::stopped);
  // Nothing in the summary divides by it: the group has no R or excursions, not infinities.
  FileOutcomes f;
  f.counted.push_back(PatternOutcome{s, r});
  const std::vector<OutcomeGroup> g = summarize({f}, false);
  EXPECT_EQ(g.back().stop, 1);
  EXPECT_TRUE(std::isnan(g.back().meanMfe) && std::isnan(g.back().meanMae));
  EXPECT_TRUE(std::isnan(g.back().rCompletion.value));
  EXPECT_EQ(g.back().rSeen.value, -1);
  const std::string csv = patternsCsv({f});
  EXPECT_EQ(csv.find("inf"), std::string::npos);
  EXPECT_EQ(csv.find("nan"), std::string::npos);
}

TEST(OutcomeFollower, TimeOutIsTheFactorTimesTheSpan) {
  FollowRules rules;  // 3 x span
  EXPECT_EQ(timeoutLimit(rules, 40), 120);
  EXPECT_EQ(timeoutLimit(rules, -40), 120);
  rules.timeoutFactor = 0.5;
  EXPECT_EQ(timeoutLimit(rules, 41), 21);
  rules.timeoutBars = 7;
  EXPECT_EQ(timeoutLimit(rules, 41), 7);
  // 120 quiet bars time out at the last of them; 119 leave the pattern open.
  std::vector<std::pair<double, double>> quiet(120, {102, 99});
  EXPECT_EQ(followPattern(bullish(40), barsOf(quiet), 0, FollowRules{}).outcome, Outcome::Timeout);
  quiet.pop_back();
  EXPECT_EQ(followPattern(bullish(40), barsOf(quiet), 0, FollowRules{}).outcome, Outcome::Open);
}

TEST(OutcomeStatistics, WilsonIntervals) {
  const Rate half = wilson(5, 10);
  EXPECT_DOUBLE_EQ(half.value, 0.5);
  EXPECT_NEAR(half.lo, 0.236593, 1e-6);
  EXPECT_NEAR(half.hi, 0.763407, 1e-6);
  const Rate none = wilson(0, 10);
  EXPECT_EQ(none.lo, 0);
  EXPECT_NEAR(none.hi, 0.277533, 1e-6);
  EXPECT_NEAR(wilson(3, 4).lo, 0.300642, 1e-6);
  EXPECT_TRUE(std::isnan(wilson(0, 0).value));
}

TEST(OutcomeStatistics, GroupsCountRatesWithoutTheOpenOnes) {
  FileOutcomes f;
  f.symbol = "HAND";
  auto add = [&](SeenPattern s, Outcome o, int32_t toT1, int32_t toStop, bool t2, bool hidden) {
    PatternOutcome p{s, {}};
    p.seen.hiddenLater = hidden;
    p.result.outcome = o;
    p.result.barsToT1 = toT1;
    p.result.barsToStop = toStop;
    p.result.t2 = t2;
    p.result.mfe = 1;
    p.result.mae = 0.5;
    f.counted.push_back(p);
  };
  add(bullish(), Outcome::T1, 4, -1, true, false);
  add(bullish(), Outcome::T1, 6, -1, false, true);
  add(bullish(), Outcome::Stop, -1, 3, false, false);
  add(bullish(), Outcome::Open, -1, -1, false, false);
  add(bearish(), Outcome::Timeout, -1, -1, false, false);
  f.firstSeenHidden.push_back(bearish());
  const auto groups = summarize({f}, false);
  ASSERT_EQ(groups.size(), 3u);  // Gartley bull, Gartley bear, total
  const OutcomeGroup& bull = groups[0];
  EXPECT_EQ(groupLabel(bull), "Gartley bull");
  EXPECT_EQ(bull.count, 4);
  EXPECT_EQ(bull.open, 1);
  EXPECT_EQ(bull.hiddenLater, 1);
  EXPECT_NEAR(bull.t1Rate.value, 2.0 / 3, 1e-12);
  EXPECT_NEAR(bull.t2Rate.value, 1.0 / 3, 1e-12);
  EXPECT_NEAR(bull.stopRate.value, 1.0 / 3, 1e-12);
  EXPECT_EQ(bull.medianBarsT1, 5);
  EXPECT_EQ(bull.medianBarsStop, 3);
  EXPECT_EQ(groups[1].direction, -1);
  EXPECT_EQ(groups[1].firstSeenHidden, 1);
  EXPECT_EQ(groups[1].timeoutRate.value, 1);
  const OutcomeGroup& total = groups[2];
  EXPECT_TRUE(total.total());
  EXPECT_EQ(total.count, 5);
  EXPECT_EQ(total.t1 + total.stop + total.timeout + total.open, total.count);
  EXPECT_EQ(total.firstSeenHidden, 1);

  const auto bySymbol = summarize({f}, true);
  ASSERT_EQ(bySymbol.size(), 6u);  // HAND's three rows, then the three of all
  EXPECT_EQ(bySymbol[0].symbol, "HAND");
  EXPECT_EQ(bySymbol[5].symbol, "");

  // Every output form has a row per group; CSV and JSON carry the rates as fractions.
  const std::string csv = outcomesCsv(groups);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
  EXPECT_NE(csv.find(",Gartley,4,bull,4,2,1,1,0,0,1,1,0,0.6666666667"), std::string::npos) << csv;
  const std::string json = outcomesJson(groups);
  EXPECT_NE(json.find("\"pattern\":\"Total\""), std::string::npos);
  EXPECT_NE(json.find("\"median_bars_t1\":null"), std::string::npos);  // none in the bearish row
  EXPECT_NE(outcomesTable(groups, false).find("Gartley bull"), std::string::npos);
  const std::string rows = patternsCsv({f});
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 6);
  EXPECT_NE(rows.find(",timeout,"), std::string::npos);
  EXPECT_NE(rows.find(",open,"), std::string::npos);

  // The picture: one set of bars per type, each rate with its error bar.
  qelgfx::RecordingDeviceContext dc;
  drawOutcomeRates(&dc, 800, 400, groups, "HAND");
  const auto texts = dc.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Gartley"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "n=4"), texts.end());  // both directions, settled
  // T1 in 2 of 4: the bar reaches half way up the plot (y 340 to 50), the error bar spans the
  // Wilson interval.
  const auto fills = dc.opsOf(qelgfx::OpKind::FillRectangle);
  const auto t1 = std::find_if(fills.begin(), fills.end(),
                               [](const qelgfx::DrawOp& op) { return op.color == 0xC82E8B57u; });
  ASSERT_NE(t1, fills.end());
  EXPECT_NEAR(t1->rect.y, 195, 0.01);
  const Rate r = wilson(2, 4);
  bool errorBar = false;
  for (const qelgfx::DrawOp& op : dc.opsOf(qelgfx::OpKind::Line))
    errorBar = errorBar || (op.points.size() == 2 && op.points[0].x == op.points[1].x &&
                            std::fabs(op.points[0].y - (340 - 290 * r.lo)) < 0.01 &&
                            std::fabs(op.points[1].y - (340 - 290 * r.hi)) < 0.01);
  EXPECT_TRUE(errorBar);
}

namespace {

using Key = std::tuple<double, double, double, double, double>;
Key keyOf(const double* it) { return {it[9], it[3], it[2], it[10], it[11]}; }

struct FirstState {
  int32_t bar;
  bool active;
  std::vector<double> items;
};

// An independent every-bar replay through the C interface: for every confirmed pattern the bar
// it first shows and its flat form then, by looking at the whole list after every bar.
std::map<Key, FirstState> firstStates(const BarSeries& s) {
  const int32_t h = initEngine();
  ScanSettings defaults;
  setBooleanParams(h, defaults.booleans);
  setNonBooleanParams(h, defaults.numbers);
  std::map<Key, FirstState> seen;
  for (size_t j = 0; j < s.bars.size(); ++j) {
    const Bar& b = s.bars[j];
    if (j > 0) checkForPivot(h);
    addQuote(h, static_cast<float>(b.open), static_cast<float>(b.high), static_cast<float>(b.low),
             static_cast<float>(b.close), static_cast<int32_t>(j));
    primaryScan(h);
    secondaryScan(h);
    const int32_t n = getConfirmedCount(h);
    for (int32_t i = 0; i < n; ++i) {
      requestPattern(100, h, i);
      std::vector<double> items(57);
      for (int32_t it = 0; it < 57; ++it) items[it] = requestPatternItem(h, it);
      const Key k = keyOf(items.data());
      if (!seen.count(k)) seen[k] = FirstState{static_cast<int32_t>(j), items[0] == 1.0, items};
    }
  }
  closeEngine(h);
  return seen;
}

BarSeries realSeries(const std::string& name, size_t bars) {
  BarSeries s = readBarsCsv(qeltest::dataFile(name));
  if (s.bars.size() > bars) s.bars.erase(s.bars.begin(), s.bars.end() - static_cast<long>(bars));
  return s;
}

}  // namespace

TEST(OutcomeReplay, EachPatternStartsAsTheEveryBarReplayShowsIt) {
  for (const auto& [name, bars] : {std::pair<const char*, size_t>{"aapl_daily_2013.csv", 400},
                                   {"eurusd_h1.csv", 900}}) {
    SCOPED_TRACE(name);
    const BarSeries s = realSeries(name, bars);
    const FileOutcomes out = replayOutcomes(linkedCoreApi(), s, OutcomeOptions{});
    ASSERT_TRUE(out.error.empty()) << out.error;
    const auto truth = firstStates(s);
    size_t active = 0, hidden = 0;
    for (const auto& [k, st] : truth) (st.active ? active : hidden) += 1;
    EXPECT_EQ(out.counted.size(), active);
    EXPECT_EQ(out.firstSeenHidden.size(), hidden);
    EXPECT_GT(active, 0u);
    // The patterns file stamps bars as every record does.
    std::istringstream rows(patternsCsv({out}));
    std::string row;
    std::getline(rows, row);
    for (const PatternOutcome& p : out.counted) {
      ASSERT_TRUE(std::getline(rows, row));
      std::vector<std::string> cells;
      for (std::istringstream cs(row); std::getline(cs, cells.emplace_back(), ',');) {}
      EXPECT_EQ(cells.at(7), recordStamp(s.bars[size_t(p.seen.seenBar)].time, s.intraday));
      EXPECT_EQ(cells.at(11), recordStamp(s.bars[size_t(p.seen.completionBar())].time, s.intraday));
      const auto it = truth.find(keyOf(p.seen.items));
      ASSERT_NE(it, truth.end());
      EXPECT_TRUE(it->second.active);
      EXPECT_EQ(p.seen.seenBar, it->second.bar);
      for (int i = 0; i < 57; ++i) EXPECT_EQ(p.seen.items[i], it->second.items[i]) << "item " << i;
      EXPECT_EQ(p.seen.entry, s.bars[p.seen.seenBar].close);  // the file's close
      const Bar& at = s.bars[size_t(p.seen.completionBar())];
      EXPECT_TRUE(p.seen.completion == at.high || p.seen.completion == at.low);
      // The follower on the known bars agrees with the one that ran during the replay.
      const FollowResult again = followPattern(p.seen, s.bars, 0, FollowRules{});
      EXPECT_EQ(again.outcome, p.result.outcome);
      EXPECT_EQ(again.barsToT1, p.result.barsToT1);
      EXPECT_EQ(again.barsToStop, p.result.barsToStop);
      EXPECT_EQ(again.rCompletion, p.result.rCompletion);
      EXPECT_TRUE(again.rSeen == p.result.rSeen || (std::isnan(again.rSeen) && std::isnan(p.result.rSeen)));
      // The status over the same bars, as scan walks it, says the same.
      const std::vector<Bar> upTo(s.bars.begin(), s.bars.begin() + p.seen.seenBar + 1 + p.result.barsFollowed);
      const int d = s.priceDecimals;
      const PatternStatus st = walkStatus(p.seen.direction(), roundToDecimals(p.seen.stop(), d),
                                          roundToDecimals(p.seen.t1(), d), roundToDecimals(p.seen.t2(), d),
                                          upTo, p.seen.seenBar + 1);
      const PatternStatus want = p.result.outcome == Outcome::Stop ? PatternStatus::stopped
                                 : p.result.outcome == Outcome::T1 ? (st == PatternStatus::t2 ? st : PatternStatus::t1)
                                                                   : PatternStatus::active;
      EXPECT_EQ(statusName(st), std::string(statusName(want))) << "pattern seen at " << p.seen.seenBar;
    }
  }
}

TEST(OutcomeReplay, CuttingTheFileChangesNoOutcomeSettledBefore) {
  const BarSeries whole = realSeries("eurusd_h1.csv", 900);
  const FileOutcomes full = replayOutcomes(linkedCoreApi(), whole, OutcomeOptions{});
  for (size_t cut : {500u, 700u}) {
    SCOPED_TRACE(cut);
    BarSeries part = whole;
    part.bars.resize(cut);
    const FileOutcomes early = replayOutcomes(linkedCoreApi(), part, OutcomeOptions{});
    size_t settled = 0;
    for (const PatternOutcome& p : full.counted) {
      const int32_t decided = p.seen.seenBar + p.result.barsFollowed;
      if (p.result.outcome == Outcome::Open || decided >= static_cast<int32_t>(cut)) continue;
      ++settled;
      const PatternOutcome* q = nullptr;
      for (const PatternOutcome& e : early.counted)
        if (keyOf(e.seen.items) == keyOf(p.seen.items)) q = &e;
      ASSERT_NE(q, nullptr);
      EXPECT_EQ(q->seen.seenBar, p.seen.seenBar);
      EXPECT_EQ(q->result.outcome, p.result.outcome);
      EXPECT_EQ(q->result.ambiguous, p.result.ambiguous);
      EXPECT_EQ(q->result.barsToT1, p.result.barsToT1);
      EXPECT_EQ(q->result.barsToStop, p.result.barsToStop);
      EXPECT_EQ(q->result.mfe, p.result.mfe);
      EXPECT_EQ(q->result.mae, p.result.mae);
    }
    EXPECT_GT(settled, 0u);
  }
}

TEST(OutcomeReplay, AFileTooShortGivesNothingWithoutError) {
  BarSeries s = realSeries("aapl_daily_2013.csv", 12);
  const FileOutcomes out = replayOutcomes(linkedCoreApi(), s, OutcomeOptions{});
  EXPECT_TRUE(out.error.empty());
  EXPECT_TRUE(out.counted.empty());
  s.bars.clear();
  EXPECT_TRUE(replayOutcomes(linkedCoreApi(), s, OutcomeOptions{}).counted.empty());
}

namespace {

using ProgramRun = qeltest::ShellRun;

ProgramRun qelvane(const std::string& args) {
  return qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>&1");
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(OutcomesCommand, WatchListWithTheTableFilesAndPicture) {
  const std::string dir = ::testing::TempDir() + "qel-outcomes-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string real = qeltest::dataFile("eurusd_h1.csv");
  // A file too short for any pattern, and one that is not a price file.
  const std::string text = slurp(real);
  std::ofstream(dir + "/short.csv") << text.substr(0, text.find('\n', 400) + 1);
  std::ofstream(dir + "/bad.csv") << "Date,Open,High,Low,Close\n2020-01-01,1,2,x,1\n";

  const ProgramRun r = qelvane("outcomes --csv --bars 900 --jobs 3 --patterns " + dir + "/rows.csv -o " + dir +
                        "/rates.png " + real + " " + dir + "/short.csv");
  ASSERT_EQ(r.code, 0) << r.out;
  // The same numbers as the replay in this process.
  BarSeries s = readBarsCsv(real);
  OutcomeOptions o;
  o.scan.bars = 900;
  const FileOutcomes mine = replayOutcomes(linkedCoreApi(), s, o);
  EXPECT_EQ(r.out, outcomesCsv(summarize({mine}, false)));
  const std::string rows = slurp(dir + "/rows.csv");
  EXPECT_EQ(static_cast<size_t>(std::count(rows.begin(), rows.end(), '\n')), mine.counted.size() + 1);
  EXPECT_EQ(slurp(dir + "/rates.png").substr(1, 3), "PNG");

  const ProgramRun svg = qelvane("outcomes --bars 900 --by symbol -o " + dir + "/rates.svg " + real + " " + dir +
                          "/bad.csv");
  EXPECT_EQ(svg.code, 1);  // the bad file is named, the others still count
  EXPECT_NE(svg.out.find("bad.csv:2"), std::string::npos) << svg.out;
  EXPECT_NE(svg.out.find("eurusd_h1        Total"), std::string::npos) << svg.out;
  EXPECT_NE(slurp(dir + "/rates.svg").find("<svg"), std::string::npos);

  EXPECT_NE(qelvane("outcomes --timeout-bars 5 --timeout-factor 2 " + real).code, 0);
  EXPECT_NE(qelvane("outcomes -o " + dir + "/rates.gif " + real + " --bars 300").code, 0);
  EXPECT_EQ(qelvane("outcomes --bars 300 " + real + " > /dev/full").code, 2);  // lost output fails
  std::filesystem::remove_all(dir);
}
