#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "oscillators/qelDornRSIClass.h"
#include "oscillators/qelKRIClass.h"
#include "oscillators/qelKRIIndicatorClass.h"

namespace {

// ---------------------------------------------------------------- Kirrane

TEST(QELkriCL, ConstantClosesGiveExactlyFiftyFromTheWarmUpPoints) {
  for (int32_t period : {2, 14, 100}) {
    SCOPED_TRACE(period);
    QELkriCL k(period);
    for (int32_t q = 1; q <= period + 20; ++q) {
      ASSERT_TRUE(k.addQuote(20.0, 20.5, 19.5, 20.0));
      ASSERT_TRUE(k.updateQuote(20.0, 20.7, 19.2, 20.0));
      EXPECT_EQ(k.getRS(), q >= 2 ? 50.0 : 0.0) << q;
      EXPECT_EQ(k.getRawKRI(), q >= period + 3 ? 50.0 : 0.0) << q;
      EXPECT_EQ(k.getKRI(), q >= period + 8 ? 50.0 : 0.0) << q;
      EXPECT_EQ(k.getKRIDot(), 0.0);
      // The prior value reads 0.0 while only one index value exists, so the first value
      // (50, above 11.3) makes a buy dot on the next new bar.
      EXPECT_EQ(k.dots().size(), q >= period + 9 ? 1u : 0u) << q;
    }
    ASSERT_EQ(k.dots().size(), 1u);
    EXPECT_EQ(k.dots()[0].Direction, 1);
    EXPECT_EQ(k.dots()[0].Value, 19.2);  // low of the bar with the first index value
  }
}

TEST(QELkriCL, FirstRS1ByDirectionOfTheFirstChange) {
  struct Case {
    double second;
    double rs1;
  };
  for (const Case& c : {Case{11.0, 100.0}, Case{9.0, 0.0}, Case{10.0, 50.0}}) {
    QELkriCL k(14);
    ASSERT_TRUE(k.addQuote(10, 10, 10, 10));
    EXPECT_EQ(k.getRS(), 0.0);
    ASSERT_TRUE(k.addQuote(c.second, c.second, c.second, c.second));
    EXPECT_EQ(k.getRS(), c.rs1) << c.second;
  }
}

TEST(QELkriCL, LengthsOutsideTheRangeAreLimited) {
  // Warm-up of the index: first value at quote P + 8.
  struct Case {
    int32_t len;
    int32_t firstQuote;
  };
  for (const Case& c : {Case{1, 10}, Case{-7, 10}, Case{2, 10}, Case{100, 108}, Case{500, 108}}) {
    QELkriCL k(c.len);
    int32_t first = 0;
    for (int32_t q = 1; q <= 120 && first == 0; ++q) {
      k.addQuote(5, 5, 5, 5 + 0.01 * (q % 3));
      if (k.getKRI() != 0.0) first = q;
    }
    EXPECT_EQ(first, c.firstQuote) << c.len;
  }
}

// Drives an engine up, down and up again until the index leaves the zone below 11.3 and a buy
// dot is created by the new bar; returns the dot's level. Dots of the warm-up have aged out
// by then.
double createBuyDot(QELkriCL& k, size_t& dotsBefore) {
  double close = 100.0;
  auto bar = [&](double c) { k.addQuote(c + 0.5, c + 0.7, c - 0.2, c); };
  for (int i = 0; i < 40; ++i) bar(close += 1.0);
  for (int i = 0; i < 30; ++i) bar(close -= 1.0);
  dotsBefore = k.dots().size();
  for (int i = 0; i < 40 && k.dots().size() == dotsBefore; ++i) {
    close += 1.0;
    k.addQuote(close - 0.5, close + 0.2, close - 1.0, close);
  }
  EXPECT_EQ(k.dots().size(), dotsBefore + 1);
  if (k.dots().size() != dotsBefore + 1) return 0.0;
  EXPECT_EQ(k.dots().back().Direction, 1);
  return k.dots().back().Value;
}

TEST(QELkriCL, BuyDotFiresOnTheBarAfterItsThirdStage) {
  struct Case {
    int32_t waitBars;  // bars between the dot and the retrace, the creating bar included
    int32_t fireBar;   // bars after the creating bar; -1 never
  };
  const std::vector<Case> cases = {{0, 3}, {1, 4}, {26, 29}, {27, -1}, {40, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wait " << c.waitBars);
    QELkriCL k(14);
    size_t dotsBefore = 0;
    const double v = createBuyDot(k, dotsBefore);
    ASSERT_NE(v, 0.0);
    // The creating bar's prices may still change: it becomes the first scripted bar.
    struct Px {
      double o, h, l, c;
    };
    std::vector<Px> script;
    for (int32_t i = 0; i < c.waitBars; ++i) script.push_back({v + 5, v + 6, v + 1, v + 5});
    script.push_back({v, v + 1.5, v - 1, v + 1});  // retrace; its up-close does not count
    script.push_back({v + 1, v + 2.5, v + 0.5, v + 2});
    script.push_back({v + 2, v + 3.5, v + 1.5, v + 3});
    for (int i = 0; i < 6; ++i) script.push_back({v + 3, v + 3.5, v + 2.5, v + 3});

    ASSERT_TRUE(k.updateQuote(script[0].o, script[0].h, script[0].l, script[0].c));
    int32_t fired = -1;
    for (size_t i = 1; i < script.size(); ++i) {
      const Px& p = script[i];
      ASSERT_TRUE(k.addQuote(p.o, p.h, p.l, p.c));
      const double dot = k.getKRIDot();
      ASSERT_TRUE(k.updateQuote(p.o, p.h + 0.1, p.l, p.c));
      EXPECT_EQ(k.getKRIDot(), dot);  // a signal holds for its whole bar
      if (dot != 0.0) {
        EXPECT_EQ(dot, 1.0);
        EXPECT_EQ(fired, -1) << "fired twice";
        fired = static_cast<int32_t>(i);
      }
    }
    EXPECT_EQ(fired, c.fireBar);
    int buyDots = 0;
    for (size_t i = dotsBefore; i < k.dots().size(); ++i) buyDots += k.dots()[i].Direction == 1;
    EXPECT_EQ(buyDots, 1);
  }
}

// ---------------------------------------------------------------- Dorn RSI

TEST(QELDornRSICL, RSValues) {
  struct Case {
    const char* what;
    int32_t len;
    std::vector<double> closes;
    std::vector<double> rs;  // after each bar
  };
  const std::vector<Case> cases = {
      // Only the net-change average carries the 1.618 gain, so one-way moves leave 0..100.
      {"rise", 14, {10, 11}, {0, (1.618 + 1) * 50}},
      {"fall", 14, {10, 9}, {0, (-1.618 + 1) * 50}},
      {"flat", 14, {10, 10}, {0, 50}},
      // P = 2: a = 0.809, b = 0.5, then a = 0.809 + 0.5 * (-1 - 0.809) * 1.618, b = 0.75.
      {"P=2 turn", 2, {10, 11, 10}, {0, 130.9, ((0.809 - 0.5 * 1.809 * 1.618) / 0.75 + 1) * 50}},
      {"len 1 as 2", 1, {10, 11, 10}, {0, 130.9, ((0.809 - 0.5 * 1.809 * 1.618) / 0.75 + 1) * 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QELDornRSICL d(c.len);
    for (size_t i = 0; i < c.closes.size(); ++i) {
      ASSERT_TRUE(d.addQuote(c.closes[i], c.closes[i], c.closes[i], c.closes[i]));
      EXPECT_NEAR(d.getRS(), c.rs[i], 1e-8) << i;
    }
  }
}

TEST(QELDornRSICL, FirstCloseStepsOfAFreshEngine) {
  // R0 is still 0 in the first two close steps; the third sees the first RS (130.9) cross
  // 30 and 70 upwards from R1 = 0, and alert 3 takes precedence over 6.
  QELDornRSICL d(14);
  const std::vector<int32_t> alerts = {0, 0, 3, 0, 0};
  for (size_t i = 0; i < alerts.size(); ++i) {
    ASSERT_TRUE(d.addQuote(10 + i, 10 + i, 10 + i, 10 + i));
    EXPECT_EQ(d.getAlertState(), alerts[i]) << i;
    EXPECT_EQ(d.getBullBearState(), 0);
    EXPECT_EQ(d.getLastCSH(), 0.0);
    EXPECT_EQ(d.getLastCSL(), 0.0);
  }
}

// ---------------------------------------------------------------- RSI Tolm

TEST(QELTolmCL, NothingIsPublishedBeforeTheFirstRSI) {
  struct Case {
    int32_t len;
    int32_t period;
  };
  for (const Case& c : {Case{1, 2}, Case{2, 2}, Case{14, 14}, Case{100, 100}, Case{250, 100}}) {
    SCOPED_TRACE(c.len);
    QELTolmCL t(c.len);
    // The first close step runs at the add after the first RSI and crosses up from R1 = 0.
    for (int32_t q = 1; q <= c.period + 3; ++q) {
      const double close = 50.0 + q;
      ASSERT_TRUE(t.addQuote(close, close, close, close));
      EXPECT_EQ(t.getRS(), q <= c.period ? 0.0 : 100.0 - 100.0 / 101.0) << q;
      EXPECT_EQ(t.getAlertState(), q == c.period + 2 ? 3 : 0) << q;
    }
  }
}

TEST(QELTolmCL, AClosedBarWithRSIZeroSkipsTheNextCloseStep) {
  QELTolmCL f(2);
  for (double c : {30.0, 20.0, 10.0}) f.addQuote(c, c, c, c);
  ASSERT_EQ(f.getRS(), 0.0);
  f.addQuote(40, 40, 40, 40);  // close step skipped: R0 of the closed bar is 0
  EXPECT_EQ(f.getAlertState(), 0);
  EXPECT_GT(f.getRS(), 70.0);
  f.addQuote(41, 41, 41, 41);  // now the machine runs: crossing up through 30 from R1 = 0
  EXPECT_EQ(f.getAlertState(), 3);
}

TEST(Oscillators, NonFinitePricesAreRefusedAndChangeNothing) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  QELkriCL k(5), k2(5);
  QELDornRSICL d(5), d2(5);
  QELTolmCL t(5), t2(5);
  for (int i = 0; i < 30; ++i) {
    const double c = 100 + (i % 4) - 0.3 * i;
    for (auto* e : {&k, &k2}) e->addQuote(c, c + 1, c - 1, c);
    for (auto* e : {&d, &d2}) e->addQuote(c, c + 1, c - 1, c);
    for (auto* e : {&t, &t2}) e->addQuote(c, c + 1, c - 1, c);
    const double bad[4][4] = {{nan, c, c, c}, {c, inf, c, c}, {c, c, -inf, c}, {c, c, c, nan}};
    for (const auto& p : bad) {
      EXPECT_FALSE(k.addQuote(p[0], p[1], p[2], p[3]));
      EXPECT_FALSE(k.updateQuote(p[0], p[1], p[2], p[3]));
      EXPECT_FALSE(d.addQuote(p[0], p[1], p[2], p[3]));
      EXPECT_FALSE(d.updateQuote(p[0], p[1], p[2], p[3]));
      EXPECT_FALSE(t.addQuote(p[0], p[1], p[2], p[3]));
      EXPECT_FALSE(t.updateQuote(p[0], p[1], p[2], p[3]));
    }
    EXPECT_EQ(k.getKRI(), k2.getKRI());
    EXPECT_EQ(k.getRawKRI(), k2.getRawKRI());
    EXPECT_EQ(d.getRS(), d2.getRS());
    EXPECT_EQ(d.getAlertState(), d2.getAlertState());
    EXPECT_EQ(t.getRS(), t2.getRS());
    EXPECT_EQ(t.getAlertState(), t2.getAlertState());
  }
  EXPECT_NE(k.getKRI(), 0.0);
}

}  // namespace
