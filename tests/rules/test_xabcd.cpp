// XABCD tests: the X search, its windows and the fields a found pattern carries.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::pivotAt;
using qelrules::Pt;

namespace {
// Bullish Gartley legs: X 90 (bar 10), A 110 (bar 30), B 97.64 (bar 45), C 105 (bar 55) and a
// swing low D at bar 70.
QELPattern gartley(Market& m, double d, const std::vector<Pt>& extraBeforeX = {}) {
  std::vector<Pt> pts = extraBeforeX;
  const std::vector<Pt> legs = {
      {10, 90, -1}, {30, 110, 1}, {45, 97.64, -1}, {55, 105, 1}, {70, d, -1}};
  pts.insert(pts.end(), legs.begin(), legs.end());
  m.build(pts, 80);
  const int32_t a = static_cast<int32_t>(extraBeforeX.size()) + 1;
  QELPattern g = m.pattern(a, a + 1, a + 2, a + 3);
  g.PStart = g.A.PBar;
  g.PEnd = g.D.PBar;
  return g;
}
}  // namespace

TEST(XABCD, BullishGartleyWindows) {
  struct Case { double d; bool want; };
  // D/XA 0.875 and CD/BC 1.698 fit; 92.2 gives D/XA 0.89 (above 0.885); 92.7 lies short of the
  // AB=CD window (85.0015 to 92.64).
  const Case cases[] = {{92.5, true}, {92.2, false}, {92.7, false}, {92.64, true}, {88.9, false}};
  for (const Case& c : cases) {
    Market m;
    QELPattern g = gartley(m, c.d);
    EXPECT_EQ(m.rules().isMWPatternConfirmed(QEL_PAT_GARTLEY, g, m.data(), false), c.want) << c.d;
  }
}

TEST(XABCD, FoundGartleyCarriesItsLevels) {
  Market m;
  QELPattern g = gartley(m, 92.5);
  ASSERT_TRUE(m.rules().scanForAltPattern(g, m.data(), false));
  EXPECT_EQ(g.Pattern, QEL_PAT_GARTLEY);
  EXPECT_EQ(g.X.PValue, 90.0);
  EXPECT_EQ(g.X.PX, 0);
  EXPECT_EQ(g.PStart, 10);
  EXPECT_EQ(g.PEnd, 70);
  EXPECT_DOUBLE_EQ(g.BHASH, 97.64);
  EXPECT_EQ(g.BAXA, 0.618);
  EXPECT_EQ(g.DAXA, 0.786);
  EXPECT_DOUBLE_EQ(g.XA, 94.28);
  EXPECT_DOUBLE_EQ(g.T1, 99.185);
  EXPECT_DOUBLE_EQ(g.T2, 103.315);
  EXPECT_DOUBLE_EQ(g.Stop, 89.08);
  // Largest ladder values that keep C + (B - C) * T short of XA, and C + (B - A) * T not past it.
  EXPECT_EQ(g.XCDBC, 1.414);
  EXPECT_EQ(g.XABCD, 0.786);
  // The path from C reaches 94.28 first on bar 68.
  EXPECT_EQ(g.TerminalBar, 68);
  EXPECT_EQ(g.Terminal, (*m.data().quotes)[68].Low);
}

TEST(XABCD, JustTestingLeavesTheRecordAlone) {
  Market m;
  QELPattern g = gartley(m, 92.5);
  const QELPattern before = g;
  EXPECT_TRUE(m.rules().scanForAltPattern(g, m.data(), true));
  EXPECT_TRUE(qelrules::samePattern(g, before));
}

TEST(XABCD, DisplaySwitchHidesTheType) {
  Market m;
  QELPattern g = gartley(m, 92.5);
  m.data().showGART = false;
  EXPECT_FALSE(m.rules().isMWPatternConfirmed(QEL_PAT_GARTLEY, g, m.data(), false));
  EXPECT_FALSE(m.rules().scanForAltPattern(g, m.data(), false));
  EXPECT_EQ(g.Pattern, 1);
}

TEST(XABCD, CrabIsTriedFirstAndNeedsDBeyondX) {
  Market m;
  QELPattern g = gartley(m, 76.0);  // D/XA 1.7, CD/BC 3.94
  ASSERT_TRUE(m.rules().scanForAltPattern(g, m.data(), false));
  EXPECT_EQ(g.Pattern, QEL_PAT_CRAB);
  EXPECT_DOUBLE_EQ(g.Stop, 110 + (90 - 110) * 2.05);
}

TEST(XABCD, TimeSpanStopEndsTheSearch) {
  // A younger X candidate at bar 28 is 7 bars before B while B-D lasts 25 bars (> 3.14 * 7): the
  // search ends there and never reaches the fitting X at bar 10.
  auto run = [](bool withNearX) {
    Market m;
    std::vector<Pt> pts = {{10, 90, -1}};
    if (withNearX) {
      pts.push_back({20, 100, 1});
      pts.push_back({28, 90.5, -1});
    }
    pts.insert(pts.end(), {{30, 110, 1}, {35, 97.64, -1}, {40, 105, 1}, {60, 92.5, -1}});
    m.build(pts, 70);
    const int32_t a = withNearX ? 3 : 1;
    QELPattern g = m.pattern(a, a + 1, a + 2, a + 3);
    g.PStart = g.A.PBar;
    g.PEnd = g.D.PBar;
    return m.rules().isMWPatternConfirmed(QEL_PAT_GARTLEY, g, m.data(), true);
  };
  EXPECT_TRUE(run(false));
  EXPECT_FALSE(run(true));
}

TEST(XABCD, PivotBeyondAEndsTheSearch) {
  // Bullish: a swing high above A met on the way back stops the search before X.
  Market m;
  m.build({{5, 90, -1}, {10, 115, 1}, {20, 100, -1}, {30, 110, 1}, {45, 97.64, -1},
           {55, 105, 1}, {70, 92.5, -1}},
          80);
  QELPattern g = m.pattern(3, 4, 5, 6);
  g.PStart = g.A.PBar;
  g.PEnd = g.D.PBar;
  EXPECT_FALSE(m.rules().scanForAltPattern(g, m.data(), true));
}

TEST(XABCD, XStrengthGrowsWithThePattern) {
  // The record spans A to D (40 bars): ceil(40 * 0.05) = 2 is raised to 8, so an X of strength 7
  // is refused and 8 accepted.
  for (int32_t stren : {7, 8}) {
    Market m;
    m.build({{10, 90, -1, stren}, {30, 110, 1}, {45, 97.64, -1}, {55, 105, 1}, {70, 92.5, -1}},
            80);
    QELPattern g = m.pattern(1, 2, 3, 4);
    g.PStart = g.A.PBar;
    g.PEnd = g.D.PBar;
    EXPECT_EQ(m.rules().isMWPatternConfirmed(QEL_PAT_GARTLEY, g, m.data(), true), stren >= 8);
  }
}

TEST(XABCD, AltPatternTestWithAndWithoutD) {
  Market m;
  QELPattern g = gartley(m, 92.5);
  QELPattern partial = g;
  partial.D.init();
  // A real D: the record takes the D and its CD/BC standard, but no X-based field.
  QELPattern p = partial;
  ASSERT_TRUE(m.rules().scanForAltPatternTest(p, m.data(), m.piv(4), 70));
  EXPECT_EQ(p.D.PValue, 92.5);
  EXPECT_EQ(p.CDBC, m.rules().getReciprocalAlt(p.A, p.B, p.C, p.D, m.data(), false));
  EXPECT_EQ(p.X.PValue, 0.0);
  EXPECT_EQ(p.Pattern, 1);
  // No D: the AB=CD point projected to bar |A - B| + C = 70; a later bar is refused.
  QELPivot none;
  none.init();
  QELPattern q = partial;
  EXPECT_FALSE(m.rules().scanForAltPatternTest(q, m.data(), none, 71));
  EXPECT_TRUE(qelrules::samePattern(q, partial));
  // A duplicate in the confirmed list (same span) refuses the type unless extending is allowed.
  QELPattern dup = g;
  dup.PStart = g.PStart;
  dup.PEnd = g.PEnd;
  m.engine().addPattern(dup);
  QELPattern r = g;
  EXPECT_FALSE(m.rules().isMWPatternConfirmed(QEL_PAT_GARTLEY, r, m.data(), true));
  m.data().bAllowExtend = true;
  EXPECT_TRUE(m.rules().isMWPatternConfirmed(QEL_PAT_GARTLEY, r, m.data(), true));
}
