// Two engines driven from two threads give exactly the results of one thread driving both.
#include <thread>

#include "tests/engine/engine_fixture.h"

namespace {

constexpr size_t kCalls = 100000;

// A fixed script of export calls on one engine, recording every result.
void drive(int32_t h, const std::vector<qeltest::Bar>& bars,
                          std::vector<double>& trace, size_t& calls, size_t& j) {
  auto rec = [&](double v) {
    trace.push_back(v);
    ++calls;
  };
  const qeltest::Bar& b = bars[j % bars.size()];
  const int32_t bar = static_cast<int32_t>(j);
  if (j > 0) rec(checkForPivot(h));
  rec(addQuote(h, b.open, b.high, b.low, b.close, bar));
  rec(updateQuote(h, b.open, b.high * 1.0001, b.low, b.close, bar));
  rec(updateQuote(h, b.open, b.high, b.low, b.close, bar));
  rec(getPivotCount(h));
  rec(getQuoteCount(h));
  // Scans cost more the more bars there are; keep them to the first part of the series.
  if (j % 250 == 249 && j < 4000) {
    rec(primaryScan(h));
    rec(getPartialCount(h));
    rec(getConfirmedAlert(h));
    const int32_t n = getConfirmedCount(h);
    rec(n);
    if (n > 0 && requestPattern(100, h, 0) == 57) {
      for (int32_t item = 0; item < 57; ++item) rec(requestPatternItem(h, item));
    }
  }
  ++j;
}

struct Script {
  int32_t h = -1;
  std::vector<qeltest::Bar> bars;
  std::vector<double> trace;
  size_t calls = 0, j = 0;
  bool step() {
    if (calls >= kCalls) return false;
    drive(h, bars, trace, calls, j);
    return true;
  }
};

}  // namespace

TEST_F(EngineTest, TwoThreadsGiveTheResultsOfOne) {
  auto btc = qeltest::loadBars(qeltest::dataFile("btcusd_h4.csv"));
  auto minute = qeltest::loadBars(qeltest::dataFile("minute_m1.csv"));
  const double params[7] = {3, 1.5, 3, 2000, 2, 30, 300};

  auto run = [&](bool threaded) {
    Script s1, s2;
    s1.h = open();
    s2.h = open();
    s1.bars = btc;
    s2.bars = minute;
    EXPECT_EQ(setNonBooleanParams(s1.h, params), 1);
    EXPECT_EQ(setNonBooleanParams(s2.h, params), 1);
    if (threaded) {
      std::thread t1([&] { while (s1.step()) {} });
      std::thread t2([&] { while (s2.step()) {} });
      t1.join();
      t2.join();
    } else {
      bool more = true;
      while (more) more = s1.step() | s2.step();
    }
    closeEngine(s1.h);
    closeEngine(s2.h);
    return std::make_pair(s1.trace, s2.trace);
  };
  const auto one = run(false);
  const auto two = run(true);
  ASSERT_GE(one.first.size(), kCalls);
  EXPECT_TRUE(one.first == two.first);
  EXPECT_TRUE(one.second == two.second);
}
