// The Zorvin bands: 34-bar averages of highs and lows pushed out by 144-bar averages of the
// bar range, scaled by 3.14 and 1.618.
#include <cmath>

#include "tests/studies/indicatorHarness.h"

using namespace indtest;

namespace {

// Checks the scsf_ZorvinSetup study against bands recomputed here from the same price arrays the
// study is given. The enum holds the line numbers passed to chart.value, from the topmost band to
// the lowest. One test compares real bars within a tolerance. The other flattens each bar to its
// close, so the offsets vanish and the bands must equal the averages kept in the study's extra
// arrays.
enum { lnOuterU = 0, lnInnerU = 1, lnInnerL = 2, lnOuterL = 3 };

// Average of v over bars i-len+1..i, fewer near the start.
double average(const std::vector<float>& v, int32_t i, int32_t len) {
  // At i = 40 and len = 34 the window starts at bar 7; at i = 2 it starts at bar 0 and the sum is
  // divided by 3.
  const int32_t first = std::max(0, i - len + 1);
  double s = 0;
  for (int32_t k = first; k <= i; ++k) s += v[k];
  return s / (i - first + 1);
}

TEST(ZorvinBands, BandsFollowTheirAveragesOnRealData) {
  for (const char* file : {"spx_daily.csv", "btcusd_h4.csv"}) {
    SCOPED_TRACE(file);
    const auto& bars = realBars(file);
    StudyChart chart(bars, "scsf_ZorvinSetup");
    ASSERT_NE(chart.study, nullptr);
    EXPECT_EQ(chart.sc().firstDrawnIndex, 197);
    EXPECT_TRUE(chart.study->log().empty());
    const QelStudyInterface& sc = chart.sc();
    std::vector<float> high(sc.high.data, sc.high.data + sc.high.size);
    std::vector<float> low(sc.low.data, sc.low.data + sc.low.size);
    std::vector<float> wide, narrow;
    for (size_t i = 0; i < high.size(); ++i) {
      const float range = high[i] - low[i];
      wide.push_back(float(range * 3.14));
      narrow.push_back(float(range * 1.618));
    }
    const int32_t n = static_cast<int32_t>(bars.size());
    for (int32_t i = 0; i < n; i += 7) {
      const double h = average(high, i, 34), l = average(low, i, 34);
      const double w = average(wide, i, 144), r = average(narrow, i, 144);
      // The tolerance grows with the price because the study's values are floats: h = 4000 and w =
      // 200 allow about 0.0084.
      const double tol = 2e-6 * (std::fabs(h) + w);
      ASSERT_NEAR(chart.value(lnOuterU, i), h + w, tol) << i;
      ASSERT_NEAR(chart.value(lnOuterL, i), l - w, tol) << i;
      ASSERT_NEAR(chart.value(lnInnerU, i), h + r, tol) << i;
      ASSERT_NEAR(chart.value(lnInnerL, i), l - r, tol) << i;
      // The outer band lies outside the inner one wherever the bars have a range.
      if (w > 0) {
        ASSERT_GT(chart.value(lnOuterU, i), chart.value(lnInnerU, i));
      }
    }
  }
}

TEST(ZorvinBands, WithoutRangeTheBandsCoincideWithTheAverages) {
  std::vector<qelhost::Bar> bars = realBars("aapl_daily_2013.csv");
  for (auto& b : bars) b.open = b.high = b.low = b.close;
  StudyChart chart(bars, "scsf_ZorvinSetup");
  const QelStudyInterface& sc = chart.sc();
  const std::vector<float> closes(sc.close.data, sc.close.data + sc.close.size);
  for (int32_t i = 0; i < sc.barCount; ++i) {
    const float highAverage = sc.subgraphs[0].extra[4][i];
    const float lowAverage = sc.subgraphs[0].extra[5][i];
    // Exact equality is possible because a zero range shifts nothing; the average recomputed in
    // double below needs a tolerance.
    ASSERT_EQ(chart.value(lnOuterU, i), highAverage) << i;
    ASSERT_EQ(chart.value(lnInnerU, i), highAverage) << i;
    ASSERT_EQ(chart.value(lnOuterL, i), lowAverage) << i;
    ASSERT_EQ(chart.value(lnInnerL, i), lowAverage) << i;
    ASSERT_NEAR(highAverage, average(closes, i, 34), 1e-4) << i;
  }
}

}  // namespace
