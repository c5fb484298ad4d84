// The Kirrane arrows study: crossing arrows at 10 % of the range, the engine's dots one bar back
// at 30 %, and the look back over a stretch where the index sits on its level.
#include <cmath>

#include "../../studies/qelCrossDirection.h"
#include "tests/studies/indicatorHarness.h"

using namespace indtest;

namespace {

constexpr float kDotOffset = 0.29999998f;
constexpr float kArrowOffset = 0.099999994f;
enum { lnUp = 0, lnDown = 1, lnBearish = 2, lnBullish = 3 };

struct Line {
  std::vector<float> v;
  QelFloatArray array() { return QelFloatArray{v.data(), static_cast<int32_t>(v.size()), 0.0f}; }
};

// A line at `level` for bars [from, to) and `before`/`after` elsewhere.
Line stretch(int32_t n, int32_t from, int32_t to, float before, float level, float after) {
  Line l;
  for (int32_t k = 0; k < n; ++k) l.v.push_back(k < from ? before : k < to ? level : after);
  return l;
}

TEST(CrossDirection, LooksBackOverAFlatStretchOfAtMost99Bars) {
  struct Case {
    const char* what;
    int32_t n, from, to;  // A sits on B for [from, to); the test is at bar `to`
    float before, after;
    int32_t want;
  };
  const float b = 11.3f;
  const Case cases[] = {
      {"plain rise through", 10, 5, 5, 10.0f, 12.0f, -1},
      {"plain fall through", 10, 5, 5, 12.0f, 10.0f, 1},
      {"flat 3 bars, from below", 20, 10, 13, 10.0f, 12.0f, -1},
      {"flat 3 bars, from above", 20, 10, 13, 12.0f, 14.0f, 0},
      {"flat 3 bars, from above, falls", 20, 10, 13, 12.0f, 10.0f, 1},
      {"flat 99 bars", 200, 50, 149, 10.0f, 12.0f, -1},
      {"flat 100 bars", 200, 50, 150, 10.0f, 12.0f, 0},
      {"flat back to bar 0", 20, 0, 10, 10.0f, 12.0f, 0},
      {"flat from bar 1", 20, 1, 10, 10.0f, 12.0f, -1},
      {"touch and back below", 20, 10, 11, 10.0f, 10.0f, 0},
  };
  for (const Case& c : cases) {
    Line a = stretch(c.n, c.from, c.to, c.before, b, c.after);
    Line level = stretch(c.n, 0, c.n, b, b, b);
    EXPECT_EQ(qelstudy::crossDirection(a.array(), level.array(), c.to), c.want) << c.what;
  }
  // Outside the arrays the nearest end element is read: no crossing at bar 0.
  Line a = stretch(3, 0, 0, 10.0f, b, 12.0f);
  Line level = stretch(3, 0, 3, b, b, b);
  EXPECT_EQ(qelstudy::crossDirection(a.array(), level.array(), 0), 0);
  EXPECT_EQ(qelstudy::crossDirection(a.array(), level.array(), 5), 0);
}

class ArrowsOnRealData : public testing::TestWithParam<std::string> {};

TEST_P(ArrowsOnRealData, ArrowsAtCrossingsAndDotsOneBarBeforeTheEngineReportsThem) {
  const auto& bars = realBars(GetParam());
  const int32_t n = static_cast<int32_t>(bars.size());
  StudyChart chart(bars, "scsf_KRIArrowsSetup");
  ASSERT_NE(chart.study, nullptr);
  const EngineTrace want = traceEngine(Family::KRI, 13, bars);
  EXPECT_EQ(chart.sc().firstDrawnIndex, 20);
  EXPECT_TRUE(chart.study->log().empty());
  const QelStudyInterface& sc = chart.sc();

  const std::vector<float> kri = chart.extra(0, 0);
  int32_t ups = 0, downs = 0, buys = 0, sells = 0;
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(kri[i], want.value[i]) << "bar " << i;
    ASSERT_EQ(chart.extra(0, 1)[i], 88.6f);
    ASSERT_EQ(chart.extra(0, 2)[i], 11.3f);
    // On real data the index never sits exactly on a level, so a crossing is a plain one.
    ASSERT_NE(kri[i], 11.3f);
    ASSERT_NE(kri[i], 88.6f);
    const float prev = want.value[i > 0 ? i - 1 : 0];
    const float range = sc.high[i] - sc.low[i];
    float up = 0.0f, down = 0.0f;
    if (prev < 11.3f && want.value[i] > 11.3f)
      up = sc.low[i] - kArrowOffset * range;
    else if (prev > 88.6f && want.value[i] < 88.6f)
      down = sc.high[i] + kArrowOffset * range;
    ASSERT_EQ(chart.value(lnUp, i), up) << "bar " << i;
    ASSERT_EQ(chart.value(lnDown, i), down) << "bar " << i;
    ASSERT_FALSE(chart.value(lnUp, i) != 0.0f && chart.value(lnDown, i) != 0.0f);
    ups += up != 0.0f;
    downs += down != 0.0f;

    // The dot the engine reports after bar i+1 was added belongs to bar i.
    const float dot = i + 1 < n ? want.dot[i + 1] : 0.0f;
    const float s = kDotOffset * range;
    ASSERT_EQ(chart.value(lnBullish, i), dot > 0 ? sc.low[i] - s : 0.0f) << "bar " << i;
    ASSERT_EQ(chart.value(lnBearish, i), dot < 0 ? sc.high[i] + s : 0.0f) << "bar " << i;
    buys += dot > 0;
    sells += dot < 0;
  }
  EXPECT_GT(ups, 0);
  EXPECT_GT(downs, 0);
  EXPECT_GT(buys, 0);
  EXPECT_GT(sells, 0);
}

INSTANTIATE_TEST_SUITE_P(Series, ArrowsOnRealData,
                         testing::Values("aapl_daily_2013.csv", "spx_daily.csv", "eurusd_h1.csv",
                                         "btcusd_h4.csv"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.substr(0, info.param.find('_'));
                         });

// Closes that drive the index down, then one bar to `last`, then flat closes and a rise. While
// the closes are flat the index holds the level the last move gave it.
std::vector<double> flatStretchCloses(double shift, double last, int32_t flat) {
  std::vector<double> c;
  for (int k = 0; k < 25; ++k) c.push_back(shift - 40 + k);      // up
  for (int k = 0; k < 15; ++k) c.push_back(shift - 16 - k);      // down
  c.push_back(last);
  for (int k = 0; k < flat; ++k) c.push_back(last);
  for (int k = 1; k <= 5; ++k) c.push_back(last + k);            // the rise
  return c;
}

constexpr int32_t kLastMove = 40;  // index of the bar that closes at `last`

float flatLevel(double shift, double last) {
  const auto t = traceEngine(Family::KRI, 13, barsFromCloses(flatStretchCloses(shift, last, 20)));
  return t.value[kLastMove + 20];
}

// The close of the last move that makes the index sit exactly on 11.3 (as a float).
// Searched in two rounds: first roughly, then with the series shifted so that the close is near
// 0, where prices are fine enough to reach the level to the last float bit.
bool findLevelClose(double& shift, double& last) {
  shift = 0;
  double lo = -31, hi = -21;
  if (!(flatLevel(0, lo) < 11.3f && flatLevel(0, hi) > 11.3f)) return false;
  for (int k = 0; k < 40; ++k) {
    const double mid = (lo + hi) / 2;
    (flatLevel(0, mid) < 11.3f ? lo : hi) = mid;
  }
  shift = -lo;
  lo = -0.5, hi = 0.5;
  if (!(flatLevel(shift, lo) < 11.3f && flatLevel(shift, hi) > 11.3f)) return false;
  for (int k = 0; k < 60; ++k) {
    const double mid = std::round((lo + hi) / 2 * 1e8) / 1e8;
    const float v = flatLevel(shift, mid);
    if (v == 11.3f) {
      last = mid;
      return true;
    }
    (v < 11.3f ? lo : hi) = mid;
  }
  return false;
}

TEST(KirraneArrows, IndexOnTheLevelThenRisingCrossesUpWithin99Bars) {
  double shift = 0, last = 0;
  ASSERT_TRUE(findLevelClose(shift, last));
  struct Case {
    int32_t onLevel;  // bars the index sits exactly on 11.3 before the rise
    bool arrow;
  };
  for (const Case& c : {Case{5, true}, Case{99, true}, Case{100, false}, Case{130, false}}) {
    SCOPED_TRACE(c.onLevel);
    // Find where the index reaches the level, then make the stretch as long as asked.
    const auto probe = traceEngine(Family::KRI, 13, barsFromCloses(flatStretchCloses(shift, last, 20)));
    int32_t first = kLastMove;
    while (probe.value[first] != 11.3f) ++first;
    const int32_t flat = first + c.onLevel - kLastMove - 1;
    ASSERT_GE(flat, 0);
    const auto bars = barsFromCloses(flatStretchCloses(shift, last, flat));
    const int32_t rise = kLastMove + flat + 1;
    const auto kri = traceEngine(Family::KRI, 13, bars).value;
    ASSERT_LT(kri[first - 1], 11.3f);
    for (int32_t i = first; i < rise; ++i) ASSERT_EQ(kri[i], 11.3f) << i;
    ASSERT_GT(kri[rise], 11.3f);

    StudyChart chart(bars, "scsf_KRIArrowsSetup");
    const QelStudyInterface& sc = chart.sc();
    const float g = kArrowOffset * (sc.high[rise] - sc.low[rise]);
    EXPECT_EQ(chart.value(lnUp, rise), c.arrow ? sc.low[rise] - g : 0.0f);
    EXPECT_EQ(chart.value(lnDown, rise), 0.0f);
    for (int32_t i = first; i < rise; ++i) EXPECT_EQ(chart.value(lnUp, i), 0.0f) << i;
  }
}

}  // namespace
