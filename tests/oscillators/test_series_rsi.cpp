#include <gtest/gtest.h>

#include <vector>

#include "oscillators/qelKRIClass.h"

namespace {

TEST(QELSeries, ReadsAreRoundedWritesAreNot) {
  QELSeries s;
  EXPECT_EQ(s.getData(0), 0.0);
  EXPECT_FALSE(s.setData(false, 1.0));  // nothing to overwrite
  EXPECT_EQ(s.getLen(), 0);

  ASSERT_TRUE(s.setData(true, 1.234567891234));
  EXPECT_EQ(s.getData(0), 1.23456789);
  ASSERT_TRUE(s.setData(true, 2.0));
  ASSERT_TRUE(s.setData(false, 0.000000005));  // replaces only the newest entry
  EXPECT_EQ(s.getLen(), 2);
  EXPECT_EQ(s.getData(0), 0.0);  // half to even
  EXPECT_EQ(s.getData(1), 1.23456789);
  EXPECT_EQ(s.getData(2), 0.0);
  EXPECT_EQ(s.getData(-1), 0.0);

  // The raw value is kept: a later overwrite of a neighbour does not disturb it, and a value
  // beyond 2^52 / 1e8 is returned unrounded.
  ASSERT_TRUE(s.setData(true, 123456789.123456789));
  EXPECT_EQ(s.getData(0), 123456789.123456789);
}

// Feeds closes one new bar each and returns the RSI after every bar.
std::vector<double> rsiOfCloses(int32_t period, const std::vector<double>& closes) {
  QELrsiCL rsi(period);
  TQELQuotes quotes;
  std::vector<double> out;
  for (double c : closes) {
    QELQuote q;
    q.Close = c;
    quotes.push_back(q);
    out.push_back(rsi.calculate(true, quotes));
  }
  return out;
}

struct RsiCase {
  const char* what;
  int32_t period;
  std::vector<double> closes;
  std::vector<double> expected;
};

TEST(QELrsiCL, SeedAndSmoothing) {
  const double noLoss = 100.0 - 100.0 / 101.0;  // rs taken as 100
  // P = 14: the seed at the 15th quote uses the 13 changes between quotes 0 and 13 (seven
  // gains of 2, six losses of 1), each sum over 14; the jump into quote 14 is not part of it.
  std::vector<double> zigzag = {100};
  for (int k = 1; k <= 13; ++k) zigzag.push_back(zigzag.back() + (k % 2 ? 2 : -1));
  zigzag.push_back(1000);
  zigzag.push_back(999);
  std::vector<double> zigzagRsi(14, 0.0);
  zigzagRsi.push_back(100.0 - 100.0 / (1.0 + 14.0 / 6.0));
  {
    const double up = (14.0 / 14.0 * 13.0 + 0.0) / 14.0;
    const double dn = (6.0 / 14.0 * 13.0 + 1.0) / 14.0;
    zigzagRsi.push_back(100.0 - 100.0 / (1.0 + up / dn));
  }
  std::vector<double> rising(30), risingRsi(30, noLoss);
  for (int k = 0; k < 30; ++k) rising[k] = 10.0 + k;
  std::fill(risingRsi.begin(), risingRsi.begin() + 14, 0.0);

  const std::vector<RsiCase> cases = {
      // Seed from 2 gains of 2/3 and 1/3 per bar; the next bar smooths from those averages,
      // which tells the seed divisor P from P - 1 (P - 1 would give 50).
      {"P=3", 3, {10, 12, 11, 50, 49}, {0, 0, 0, 100.0 - 100.0 / 3.0, 100.0 - 100.0 / 1.8}},
      {"P=14 zigzag", 14, zigzag, zigzagRsi},
      {"rising closes never reach 100", 14, rising, risingRsi},
      {"constant closes have no losses either", 2, {5, 5, 5, 5}, {0, 0, noLoss, noLoss}},
      {"P=2 falling", 2, {10, 9, 8, 7}, {0, 0, 0, 0}},
  };
  for (const RsiCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> got = rsiOfCloses(c.period, c.closes);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-9) << i;
  }
}

TEST(QELrsiCL, SameBarUpdatesNeverCompound) {
  QELrsiCL rsi(3);
  TQELQuotes quotes;
  auto add = [&](double c) {
    QELQuote q;
    q.Close = c;
    quotes.push_back(q);
    return rsi.calculate(true, quotes);
  };
  auto update = [&](double c) {
    quotes.back().Close = c;
    return rsi.calculate(false, quotes);
  };
  for (double c : {10.0, 12.0, 11.0}) add(c);
  const double seed = add(50);
  // The seed bar keeps its value whatever its close does.
  EXPECT_EQ(update(0.0), seed);
  EXPECT_EQ(update(1e6), seed);
  EXPECT_EQ(rsi.getValue(0), seed);

  add(49);
  const double once = update(47);
  for (double c : {60.0, 10.0, 47.0, 47.0}) update(c);
  EXPECT_EQ(rsi.getValue(0), once);
  EXPECT_EQ(rsi.getValue(1), seed);
  EXPECT_EQ(rsi.getValue(5), 0.0);
  EXPECT_EQ(rsi.getValue(-1), 0.0);
}

}  // namespace
