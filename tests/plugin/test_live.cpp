// The pattern study on live data: new bars, intrabar ticks on the simulated clock, alerts.
#include <gtest/gtest.h>

#include <set>

#include "../../plugin/qelPatternTransfer.h"
#include "tests/plugin/studyHarness.h"

using namespace studytest;

namespace {

struct TickRecord {
  int32_t bar;           // host index of the forming bar
  bool newBar;           // the first tick of the bar (appendBar)
  int64_t secondOfDay;   // of the simulated clock at the call
  double reference;      // persistent double 1 after the call
  int32_t pendingDraw, potentialDraw;
  size_t logBefore, logAfter;
  float potentialBefore, potentialAfter;  // the "Potential" line's value at the bar
};

// Plays bars [from, from + live) onto the chart as it stands, with `ticks` ticks each.
std::vector<TickRecord> playLive(StudyChart& c, const std::vector<qelhost::Bar>& bars, size_t from,
                                 size_t live, int ticks) {
  std::vector<TickRecord> out;
  for (size_t k = from; k < from + live && k < bars.size(); ++k) {
    const int64_t next = k + 1 < bars.size() ? bars[k + 1].time : bars[k].time + (bars[k].time - bars[k - 1].time);
    const auto path = qelhost::ticksOfBar(bars[k], next, ticks);
    for (size_t t = 0; t < path.size(); ++t) {
      TickRecord r{};
      r.bar = int32_t(k);
      r.newBar = t == 0;
      r.logBefore = c.study->log().size();
      const auto potentialAt = [&] { return c.study->sc().subgraphs[1].values[int32_t(k)]; };
      if (t > 0) r.potentialBefore = potentialAt();
      c.chart.setClock(path[t].time);
      if (t == 0)
        c.chart.appendBar(path[t].bar);
      else
        c.chart.updateNewestBar(path[t].bar);
      r.potentialAfter = potentialAt();
      r.secondOfDay = qelhost::secondsOfDay(path[t].time);
      r.reference = c.study->persistentDouble(1);
      r.pendingDraw = c.slot(12);
      r.potentialDraw = c.slot(14);
      r.logAfter = c.study->log().size();
      out.push_back(r);
    }
  }
  return out;
}

// Loads `history` bars, calculates, then plays `live` more bars with `ticks` ticks each.
std::vector<TickRecord> replay(StudyChart& c, const std::vector<qelhost::Bar>& bars, size_t history,
                               size_t live, int ticks) {
  c.calculate(std::vector<qelhost::Bar>(bars.begin(), bars.begin() + history));
  return playLive(c, bars, history, live, ticks);
}

// Timed pending alerts among the calls of `rec`.
int intrabarPendingAlerts(const StudyChart& c, const std::vector<TickRecord>& rec) {
  int n = 0;
  for (const auto& r : rec)
    for (size_t k = r.logBefore; k < r.logAfter; ++k)
      if (!r.newBar && c.study->log()[k].isAlert && c.study->log()[k].sound == 2) ++n;
  return n;
}

// Intrabar calls whose timed update ran (the reference time moved to the call's time).
std::map<int32_t, int> timedUpdatesPerBar(const std::vector<TickRecord>& rec) {
  std::map<int32_t, int> n;
  double ref = -1;
  for (const auto& r : rec) {
    n[r.bar] += 0;
    if (!r.newBar && r.reference != ref) ++n[r.bar];
    ref = r.reference;
  }
  return n;
}

// "<pattern name> <stage> Bull|Bear" with a title-case pattern name.
bool isAlertText(const std::string& text, const std::string& stage) {
  static const char* names[] = {"ABCD", "Butterfly", "Crab",      "Gartley",     "Bat",    "Alt Bat",
                                "Shark", "5-0",      "Deep Crab", "Gartley 886", "Unknown"};
  for (const char* n : names)
    for (const char* dir : {" Bull", " Bear"})
      if (text == std::string(n) + " " + stage + dir) return true;
  return false;
}

}  // namespace

TEST(LiveStudy, OncePerBarMakesNoIntrabarScanEveryXSecondsOneEveryInterval) {
  const auto& bars = series("minute_m1.csv").bars;
  const float tick = qelhost::tickSizeOf(series("minute_m1.csv"));
  for (int updateType : {0, 1}) {
    SCOPED_TRACE(updateType == 0 ? "Once per Bar" : "Every X Seconds");
    StudyChart c(tick);
    c.input(qelplug::inUpdateType, updateType);
    // One-minute bars with twelve ticks: a tick every five seconds.
    const auto rec = replay(c, bars, 1200, 60, 12);
    int regular = 0;
    for (const auto& [bar, count] : timedUpdatesPerBar(rec)) {
      const int64_t span = bars[bar + 1].time - bars[bar].time;
      if (updateType == 0) {
        EXPECT_EQ(count, 0) << "bar " << bar;
      } else if (span == 60 * qelsdk::kMicrosPerSecond) {
        // From the bar's first tick at 0 s: updates at 20 s and 40 s.
        EXPECT_EQ(count, 2) << "bar " << bar;
        ++regular;
      }
    }
    if (updateType == 1) {
      EXPECT_GT(regular, 30);
    }
    // Intrabar values reach the engine without errors in either mode.
    for (const auto& m : c.messages()) {
      EXPECT_EQ(m.find("updateQuote"), std::string::npos) << m;
    }
  }
}

TEST(LiveStudy, IntervalInputSetsTheSpacingOfTimedUpdates) {
  const auto& bars = series("minute_m1.csv").bars;
  StudyChart c(qelhost::tickSizeOf(series("minute_m1.csv")));
  c.input(qelplug::inUpdateInterval, 30);
  const auto rec = replay(c, bars, 1200, 30, 12);
  for (const auto& [bar, count] : timedUpdatesPerBar(rec)) {
    if (bars[bar + 1].time - bars[bar].time != 60 * qelsdk::kMicrosPerSecond) continue;
    EXPECT_EQ(count, 1) << "bar " << bar;
  }
}

TEST(LiveStudy, TimedUpdatesPauseAcrossMidnightUntilTheNextBar) {
  // Hourly bars moved by half an hour, so one bar in 24 runs from 23:30 to 00:30.
  auto bars = series("eurusd_h1.csv").bars;
  for (auto& b : bars) b.time += 30 * 60 * qelsdk::kMicrosPerSecond;
  StudyChart c(qelhost::tickSizeOf(series("eurusd_h1.csv")));
  const auto rec = replay(c, bars, 1200, 72, 12);  // a tick every five minutes
  int beforeMidnight = 0, afterMidnight = 0;
  double ref = -1;
  for (const auto& r : rec) {
    const bool updated = !r.newBar && r.reference != ref;
    ref = r.reference;
    if (r.newBar) continue;
    if (r.secondOfDay < 30 * 60 && r.secondOfDay >= 0) {
      // Ticks of a straddling bar after midnight: never a timed update.
      const bool straddles = qelhost::secondsOfDay(bars[r.bar].time) == 23 * 3600 + 30 * 60;
      if (straddles) afterMidnight += updated;
    } else {
      beforeMidnight += updated;
    }
  }
  EXPECT_EQ(afterMidnight, 0);
  EXPECT_GT(beforeMidnight, 72 * 5);
}

TEST(LiveStudy, ConfirmedAlertsNameThePatternAndItsDirection) {
  const auto& bars = series("spx_daily.csv").bars;
  StudyChart loud;
  loud.input(qelplug::inConfirmedAlerts, 1);
  replay(loud, bars, 4000, 300, 1);

  const auto alerts = loud.alerts(1);
  ASSERT_FALSE(alerts.empty()) << "300 live S&P days confirm patterns";
  for (const auto& a : alerts) EXPECT_TRUE(isAlertText(a.text, "Confirmed")) << a.text;
  // Each alert names a pattern the engine holds with that type and direction, ending less
  // than three bars before the bar that raised it.
  Core& core = Core::shared();
  std::vector<std::pair<std::string, int>> held;
  for (int k = 0; core.requestPattern(100, loud.handle(), k) == 57; ++k) {
    const int type = int(core.requestPatternItem(loud.handle(), 3));
    const bool bull = core.requestPatternItem(loud.handle(), 2) > 0;
    held.emplace_back(std::string(qelplug::patternName(type, qelplug::NameCase::Title)) +
                          (bull ? " Confirmed Bull" : " Confirmed Bear"),
                      int(core.requestPatternItem(loud.handle(), 11)));
  }
  for (const auto& a : alerts) {
    const int engineBar = a.bar - loud.slot(4);
    bool found = false;
    for (const auto& [text, end] : held) found |= text == a.text && std::abs(end - engineBar) < 3;
    EXPECT_TRUE(found) << a.text << " at bar " << a.bar;
  }
  EXPECT_TRUE(loud.alerts(2).empty()) << "pending alerts stay off";
}

TEST(LiveStudy, AtMostOneIntrabarPendingAlertBetweenSetUps) {
  const auto& bars = series("btcusd_h4.csv").bars;
  StudyChart c(qelhost::tickSizeOf(series("btcusd_h4.csv")));
  c.input(qelplug::inPendingAlerts, 1);
  const auto rec = replay(c, bars, 3000, 300, 16);
  int intrabar = 0;
  for (const auto& r : rec) {
    for (size_t k = r.logBefore; k < r.logAfter; ++k) {
      const auto& e = c.study->log()[k];
      if (!e.isAlert) continue;
      EXPECT_EQ(e.sound, 2) << "confirmed alerts are off by default: " << e.text;
      EXPECT_TRUE(isAlertText(e.text, "Pending")) << e.text;
      if (!r.newBar) ++intrabar;
    }
    // A timed update with a pending pattern leaves the potential pattern alone.
    if (!r.newBar && r.pendingDraw > 0) {
      EXPECT_EQ(r.potentialDraw, 0);
    }
  }
  EXPECT_EQ(intrabar, 1) << "a timed update raises the first pending alert it finds";
}

TEST(LiveStudy, ARecalculationFromBarZeroLetsTimedPendingAlertsFireAgain) {
  const auto& bars = series("btcusd_h4.csv").bars;
  StudyChart c(qelhost::tickSizeOf(series("btcusd_h4.csv")));
  c.input(qelplug::inPendingAlerts, 1);
  const auto before = replay(c, bars, 3000, 300, 16);
  ASSERT_EQ(intrabarPendingAlerts(c, before), 1);
  // An input change recalculates the study from bar 0: a new set-up, a new engine.
  c.input(qelplug::inUpdateInterval, 30);
  c.chart.calculate(*c.study);
  EXPECT_EQ(c.slot(26), 0);
  const auto after = playLive(c, bars, 3300, 300, 16);
  EXPECT_EQ(intrabarPendingAlerts(c, after), 1);
}

TEST(LiveStudy, ATimedUpdateThatFindsAPendingPatternKeepsThePotentialValue) {
  const auto& bars = series("btcusd_h4.csv").bars;
  StudyChart c(qelhost::tickSizeOf(series("btcusd_h4.csv")));
  const auto rec = replay(c, bars, 3000, 300, 16);
  int seen = 0;
  double ref = -1;
  for (const auto& r : rec) {
    const bool timed = !r.newBar && r.reference != ref;
    ref = r.reference;
    if (!timed || r.pendingDraw == 0) continue;
    seen += r.potentialBefore != 0 ? 1 : 0;
    EXPECT_EQ(r.potentialAfter, r.potentialBefore) << "bar " << r.bar;
  }
  EXPECT_GT(seen, 0) << "no timed update found a pending pattern beside a potential one";
}
