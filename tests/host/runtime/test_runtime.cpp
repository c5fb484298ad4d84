// The host runtime against a small plug-in that logs every call it gets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "host/runtime/qelHost.h"
#include "tests/support/testdata.h"

using namespace qelhost;

namespace {

// Returns null when the load fails, since ASSERT_ macros cannot be used in a function that returns
// a value. Each test therefore asserts the pointer itself before using it.
std::shared_ptr<Plugin> testPlugin() {
  std::string error;
  auto p = Plugin::load(std::string(QEL_BIN_DIR) + "/libqeltestplugin.so", error);
  EXPECT_TRUE(p) << error;
  return p;
}

// Times are in microseconds, so the default step is one minute. Bar k closes at 100 + k whatever n
// is, so bars(4).back() is exactly the bar that follows bars(3).
std::vector<Bar> bars(int n, int64_t start = 1577836800000000LL, int64_t step = 60000000LL) {
  std::vector<Bar> v;
  for (int k = 0; k < n; ++k) {
    const double c = 100 + k;
    v.push_back(Bar{start + k * step, c - 0.5, c + 1, c - 1, c, 10});
  }
  return v;
}

// The "i=… n=…" lines a study logged, without its other messages.
std::vector<std::string> calls(const StudyInstance& s) {
  std::vector<std::string> out;
  // rfind from position 0 can match only at the very start, so this is a prefix test that drops
  // "defaults" and "freed".
  for (const auto& e : s.log())
    if (!e.isAlert && e.text.rfind("i=", 0) == 0) out.push_back(e.text);
  return out;
}

// Must match the recorder study's own format string character for character, because the tests
// compare whole lines.
std::string callText(int i, int n, int full, int last, int busy, int64_t t, int count) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "i=%d n=%d full=%d last=%d busy=%d t=%lld calls=%d", i, n, full,
                last, busy, static_cast<long long>(t), count);
  return buf;
}

}  // namespace

TEST(HostPlugin, LoadsAndFindsStudies) {
  auto p = testPlugin();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dllName(), "Host Test Studies");
  EXPECT_EQ(p->dllVersion(), 7);
  // The comparison depends on order: the names are expected sorted, not in the order the plug-in
  // defines them.
  EXPECT_EQ(p->studyFunctions(), (std::vector<std::string>{"scsf_AlertSetup", "scsf_RecorderSetup", "scsf_ThrowerSetup"}));
  EXPECT_NE(p->findStudy("scsf_RecorderSetup"), nullptr);
  EXPECT_EQ(p->findStudy("scsf_Missing"), nullptr);
  EXPECT_EQ(p->findStudy("scdll_DLLName"), nullptr);  // only study functions are studies

  std::string error;
  EXPECT_FALSE(Plugin::load(std::string(QEL_BIN_DIR) + "/libqelcore_64.so", error));
  EXPECT_NE(error.find("not a Qelvane study plug-in"), std::string::npos) << error;
  EXPECT_FALSE(Plugin::load("/nonexistent/plugin.so", error));
  EXPECT_NE(error.find("cannot load"), std::string::npos);
}

TEST(HostRuntime, CallOrderOfACalculationLiveTicksAndTheLastCall) {
  auto p = testPlugin();
  ASSERT_TRUE(p);
  std::string error;
  // Kept outside the block because the study's log goes away with the chart.
  std::vector<std::string> seen;
  {
    Chart chart("T", 0.25f);
    const auto b = bars(3);
    chart.setBars(b);
    StudyInstance* s = chart.addStudy(p, "scsf_RecorderSetup", error);
    ASSERT_NE(s, nullptr) << error;
    // Adding a study runs only its defaults call, even though the chart already holds three bars;
    // nothing is calculated until calculate.
    ASSERT_EQ(s->log().size(), 1u);
    EXPECT_EQ(s->log()[0].text, "defaults");
    EXPECT_EQ(s->graphName(), "Recorder");
    EXPECT_EQ(s->sc().tickSize, 0.25f);
    chart.calculate(*s);
    const int64_t t0 = b.back().time;  // the clock stands at the newest loaded bar
    // One call per bar, each with full=1. The count starts at 1 because the defaults call returns
    // before it touches the counter.
    EXPECT_EQ(calls(*s), (std::vector<std::string>{callText(0, 3, 1, 0, 0, t0, 1),
                                                   callText(1, 3, 1, 0, 0, t0, 2),
                                                   callText(2, 3, 1, 0, 0, t0, 3)}));
    // Live: a new bar, then two ticks of it; then a busy call and the chart closing.
    Bar nb = bars(4).back();
    // The clock must move before the bar arrives, because the study logs the clock's time during
    // the call that appendBar triggers.
    chart.setClock(nb.time);
    chart.appendBar(nb);
    chart.setClock(nb.time + 20000000);
    // The close moves from 103 to 103.5, so the next update is a real change and gives call 5.
    nb.close += 0.5;
    chart.updateNewestBar(nb);
    chart.updateNewestBar(nb, false);  // unchanged, and the study does not ask for every tick
    chart.setBusy(true);
    // The bar is unchanged here too, but without the false argument the study is still called.
    // This is call 6, the only one with busy=1.
    chart.updateNewestBar(nb);
    chart.setBusy(false);
    EXPECT_EQ(s->sc().subgraphs[0].values[3], static_cast<float>(nb.close));
    seen = calls(*s);
    EXPECT_EQ(seen.size(), 6u);
  }  // the chart closes: last call
  // Live calls visit only the newest bar, with full=0, and the counter runs on from the
  // calculation's three calls.
  EXPECT_EQ(seen[3], callText(3, 4, 0, 0, 0, bars(4).back().time, 4));
  EXPECT_EQ(seen[4], callText(3, 4, 0, 0, 0, bars(4).back().time + 20000000, 5));
  EXPECT_EQ(seen[5], callText(3, 4, 0, 0, 1, bars(4).back().time + 20000000, 6));
}

TEST(HostRuntime, LastCallOnRemovalAndSlotsPerInstance) {
  auto p = testPlugin();
  ASSERT_TRUE(p);
  std::string error;
  Chart chart;
  chart.setBars(bars(5));
  StudyInstance* a = chart.addStudy(p, "scsf_RecorderSetup", error);
  StudyInstance* b = chart.addStudy(p, "scsf_RecorderSetup", error);
  ASSERT_TRUE(a && b);
  chart.calculate(*a);
  chart.calculate(*a);  // recalculation from bar 0 keeps the instance's slots
  chart.calculate(*b);
  // Two calculations of five bars give 10 calls; the defaults call is not counted.
  EXPECT_EQ(a->persistentInt(1), 10);
  EXPECT_EQ(b->persistentInt(1), 5);
  EXPECT_NE(a->persistentPointer(1), b->persistentPointer(1));
  EXPECT_EQ(a->persistentDouble(99), 0.0);  // unwritten slots read 0

  std::vector<std::string> texts;
  // Hooked up only now, so texts holds just what the removal itself causes.
  chart.onLog = [&](const StudyInstance&, const LogEntry& e) { texts.push_back(e.text); };
  chart.removeStudy(a);
  ASSERT_EQ(texts.size(), 2u);
  // The last call comes once, at the newest bar, with last=1 and full=0; it is call 11 after the
  // ten before it.
  EXPECT_EQ(texts[0], callText(4, 5, 0, 1, 0, bars(5).back().time, 11));
  EXPECT_EQ(texts[1], "freed");
  EXPECT_EQ(chart.studies().size(), 1u);
  EXPECT_EQ(b->persistentInt(1), 5);  // the other instance saw nothing
  // The callback refers to texts, which is destroyed before chart, so it must not stay set when
  // the chart closes.
  chart.onLog = nullptr;

  // Detached, the instance has had its last call and its slots can still be read.
  auto gone = chart.detachStudy(b);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(chart.studies().empty());
  EXPECT_EQ(gone->persistentInt(1), 6);
  EXPECT_EQ(gone->persistentPointer(1), nullptr);
  EXPECT_EQ(gone->log().back().text, "freed");
  EXPECT_EQ(chart.detachStudy(b), nullptr);
}

TEST(HostRuntime, MovingAverageHelperIsSimple) {
  auto p = testPlugin();
  ASSERT_TRUE(p);
  std::string error;
  Chart chart;
  std::vector<Bar> b = bars(6);
  const double closes[] = {10, 11, 13, 16, 20, 25};
  // Only the close enters the average; high and low are moved so that each bar's range still
  // contains its new close.
  for (int k = 0; k < 6; ++k) b[k].close = closes[k], b[k].high = 30, b[k].low = 5;
  chart.setBars(b);
  StudyInstance* s = chart.addStudy(p, "scsf_RecorderSetup", error);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->setInput(2, 3));  // length 3
  chart.calculate(*s);
  // Near the start: the average of the bars so far.
  const float expect[] = {10.0f, 10.5f, 34.0f / 3, 40.0f / 3, 49.0f / 3, 61.0f / 3};
  // Bar 1 has two closes, (10 + 11) / 2 = 10.5. From bar 2 the window is full: bar 3 gives (11 +
  // 13 + 16) / 3 = 40 / 3.
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(s->sc().subgraphs[1].values[k], expect[k]) << k;
}

TEST(HostRuntime, InputsTakeTextByKindWithinLimits) {
  auto p = testPlugin();
  ASSERT_TRUE(p);
  std::string error;
  Chart chart;
  StudyInstance* s = chart.addStudy(p, "scsf_RecorderSetup", error);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->inputCount(), 5);
  const QelInput* in = s->sc().inputs;
  // A refused case has no meaningful value. The limits come from the recorder's defaults: 0.1 to
  // 20 for input 0 and 1 to 10 for input 2. A list takes an entry's name in either case or its
  // index from 0.
  struct Case {
    int index;
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {0, "2.5", true, 2.5},       {0, "25", false, 0},       {0, "abc", false, 0},
      {1, "No", true, 0},          {1, "yes", true, 1},       {1, "maybe", false, 0},
      {2, "7", true, 7},           {2, "7.5", false, 0},      {2, "11", false, 0},
      {3, "0,100,0", true, qelRGB(0, 100, 0)},                {3, "#FF0000", true, qelRGB(255, 0, 0)},
      {3, "300,0,0", false, 0},    {4, "gamma", true, 2},     {4, "0", true, 0},
      {4, "3", false, 0},          {9, "1", false, 0},
      {2, "0x3", false, 0},        {2, " 3", false, 0},       {2, "3 ", false, 0},
      {0, "2e0", false, 0},        {0, "inf", false, 0},      {4, "0x1", false, 0},
  };
  // The cases share one instance, so each starts from what the earlier ones left: "2.5" is stored,
  // then "25" is over the limit and must leave 2.5 in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + "=" + c.text);
    const double before = c.index < 5 ? in[c.index].value : 0;
    EXPECT_EQ(s->setInputText(c.index, c.text, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(in[c.index].value, c.value);
    } else if (c.index < 5) {
      EXPECT_EQ(in[c.index].value, before);
    }
  }
  // Reads as the studies see them.
  s->setInput(0, 2.5);
  EXPECT_EQ(in[0].getInt(), 3);  // half away from zero
  s->setInput(1, 1);
  // A yes/no input read as a colour gives white for yes, not the colour with value 1.
  EXPECT_EQ(in[1].getColour(), 0xFFFFFFu);
  // NaN compares false with both limits, so a plain below-or-above check would let it through.
  EXPECT_FALSE(s->setInput(0, std::nan("")));
}

TEST(HostRuntime, AlertsCarryBarAndTimeAndPaintGetsTheGeometry) {
  auto p = testPlugin();
  ASSERT_TRUE(p);
  std::string error;
  Chart chart;
  const auto b = bars(11);
  StudyInstance* s = chart.addStudy(p, "scsf_AlertSetup", error);
  ASSERT_TRUE(s);
  for (const Bar& bar : b) {
    // Each one-minute bar arrives as three ticks, at 0, 20 and 40 seconds. Only the first carries
    // the bar's own time, so it appends the bar and the other two revise it.
    for (const Tick& t : ticksOfBar(bar, bar.time + 60000000, 3)) {
      chart.setClock(t.time);
      if (t.time == bar.time)
        chart.appendBar(t.bar);
      else
        chart.updateNewestBar(t.bar);
    }
  }
  std::vector<LogEntry> alerts;
  for (const auto& e : chart.log())
    if (e.isAlert) alerts.push_back(e);
  ASSERT_EQ(alerts.size(), 3u);  // bars 0, 5 and 10, once each despite the ticks
  EXPECT_EQ(alerts[1].bar, 5);
  // The alert is raised on the bar's first tick, when the clock stands at the bar's start.
  EXPECT_EQ(alerts[1].time, b[5].time);
  EXPECT_EQ(alerts[1].sound, 2);
  EXPECT_EQ(alerts[1].text, "bar 5");
  EXPECT_EQ(alerts[1].study, "Alerter");

  PaintGeometry g;
  g.rect = QelRect{10, 20, 610, 420};
  g.barToX = [](int32_t bar) { return 100 + 5 * bar; };
  g.priceToY = [](float price) { return static_cast<int32_t>(1000 - price); };
  // Null is enough for the first two arguments because the study's draw callback ignores them.
  s->paint(nullptr, nullptr, g);
  // The newest bar is 10, with close 110: x = 100 + 5 * 10 = 150 and y = 1000 - 110 = 890.
  EXPECT_EQ(s->log().back().text, "paint 10 20 610 420 x=150 y=890 i=10");
}

TEST(HostTicks, PathOfABarInTicks) {
  const Bar up{0, 10, 14, 8, 13, 100};   // open, low first, then high, close
  const Bar down{0, 10, 12, 6, 7, 100};  // open, high first, then low, close
  // Each list has one entry per tick: the price at that tick, then the highest and lowest prices
  // reached so far, including turning points passed between ticks. With four ticks on the rising
  // bar, the second is 3 along the path: 2 down to 8, then 1 up to 9, so its low is already 8.
  struct Case {
    Bar bar;
    int ticks;
    std::vector<double> closes, highs, lows;
  } cases[] = {
      {up, 1, {13}, {14}, {8}},
      {up, 2, {10, 13}, {10, 14}, {10, 8}},
      // path 10 -> 8 -> 14 -> 13 has length 2 + 6 + 1 = 9; thirds at 3 and 6
      {up, 4, {10, 9, 12, 13}, {10, 10, 12, 14}, {10, 8, 8, 8}},
      // path 10 -> 12 -> 6 -> 7, length 9; half way is 9.5 on the way down
      {down, 3, {10, 9.5, 7}, {10, 12, 12}, {10, 9.5, 6}},
  };
  for (const Case& c : cases) {
    const auto ticks = ticksOfBar(c.bar, 60000000, c.ticks);
    ASSERT_EQ(ticks.size(), c.closes.size());
    for (size_t k = 0; k < ticks.size(); ++k) {
      SCOPED_TRACE(std::to_string(c.ticks) + " ticks, tick " + std::to_string(k));
      EXPECT_DOUBLE_EQ(ticks[k].bar.close, c.closes[k]);
      EXPECT_DOUBLE_EQ(ticks[k].bar.high, c.highs[k]);
      EXPECT_DOUBLE_EQ(ticks[k].bar.low, c.lows[k]);
      EXPECT_EQ(ticks[k].bar.open, c.bar.open);
      // Ticks divide the bar's time evenly from its start, so the last falls before the end: four
      // ticks come at 0, 15, 30 and 45 seconds.
      EXPECT_EQ(ticks[k].time, static_cast<int64_t>(60000000 / c.ticks * k));
    }
  }
  // One whole day plus 1 h 2 min 3 s; the day drops out.
  EXPECT_EQ(secondsOfDay(86400000000LL + 3723000000LL), 3723);
}

TEST(HostRuntime, AStudyThatThrowsIsReportedAndNotCalledAgain) {
  auto p = testPlugin();
  ASSERT_TRUE(p);
  std::string error;
  Chart chart;
  chart.setBars(bars(5));
  StudyInstance* s = chart.addStudy(p, "scsf_ThrowerSetup", error);
  ASSERT_TRUE(s);
  chart.calculate(*s);
  // A further bar after the failure must not reach the study; the log size below would show it.
  chart.appendBar(bars(6).back());
  EXPECT_TRUE(s->failed());
  // The defaults call logs nothing, while bar 2 logs "called" before it throws, so three calls
  // leave three lines.
  ASSERT_EQ(s->log().size(), 4u);  // bars 0, 1, 2, then the host's note
  EXPECT_EQ(s->log()[3].text, "the study stopped: it raised an exception");
  EXPECT_EQ(s->log()[3].bar, 2);
}
