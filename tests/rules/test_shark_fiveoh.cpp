// Shark and 5-0: the E and F searches, their windows and the levels they write.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::pivotAt;
using qelrules::Pt;

namespace {
struct SharkLegs {
  double a = 1000, b = 1800, c = 1500, d = 2000;
  int32_t aBar = 100, bBar = 140, cBar = 160, dBar = 190;
};

// A bearish AB=CD (A low, D high) followed by the given pivots; returns the stored AB=CD.
QELPattern sharkMarket(Market& m, const SharkLegs& s, const std::vector<Pt>& after,
                       int32_t nBars = 260) {
  std::vector<Pt> pts = {{s.aBar, s.a, -1}, {s.bBar, s.b, 1}, {s.cBar, s.c, -1}, {s.dBar, s.d, 1}};
  pts.insert(pts.end(), after.begin(), after.end());
  m.build(pts, nBars);
  QELPattern g = m.pattern(0, 1, 2, 3);
  g.PStart = s.aBar;
  g.PEnd = s.dBar;
  return g;
}
}  // namespace

TEST(Shark, BuiltFromABearishAbcd) {
  Market m;
  QELPattern g = sharkMarket(m, {}, {{220, 1050, -1}});
  ASSERT_TRUE(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)));
  EXPECT_EQ(g.Pattern, QEL_PAT_SHARK);
  EXPECT_EQ(g.PType, 1);  // the Shark turns the direction
  EXPECT_EQ(g.E.PValue, 1050.0);
  EXPECT_EQ(g.E.PX, 4);
  EXPECT_EQ(g.PStart, 100);
  EXPECT_EQ(g.PEnd, 220);
  EXPECT_DOUBLE_EQ(g.EBAB, 0.95);
  EXPECT_DOUBLE_EQ(g.BAXA, 500.0 / 300.0);
  EXPECT_EQ(g.XARATIO, 0.886);   // 1.618 * CD lies nearer to D than 0.886 * AD
  EXPECT_EQ(g.XARATIO1, 0.886);  // E stayed above A
  EXPECT_DOUBLE_EQ(g.XA, 1114.0);
  EXPECT_DOUBLE_EQ(g.XA886, 1114.0);
  EXPECT_DOUBLE_EQ(g.AB1618, 1191.0);
  EXPECT_DOUBLE_EQ(g.Stop, 2000 - 1000 * 1.14);
  EXPECT_DOUBLE_EQ(g.T1, 1525.0);
  EXPECT_DOUBLE_EQ(g.T2, 1050 + 950 * 0.886);
  EXPECT_EQ(g.EDCD, 1.618);
  // The farther level (1114) is first reached on bar 218 of the D-E leg.
  EXPECT_EQ(g.TerminalBar, 218);
  EXPECT_EQ(g.Terminal, (*m.data().quotes)[218].Low);
}

TEST(Shark, CdbcWindowEdges) {
  // |B - C| is 500, so |D - C| of 523, 1025 and 1025.5 measure exactly 1.046, 2.05 and 2.051.
  struct Case { double d, e; bool want; };
  const Case cases[] = {{2023, 977, true}, {2525, 800, true}, {2525.5, 800, false},
                        {2022, 977, false}};
  for (const Case& c : cases) {
    Market m;
    SharkLegs s;
    s.b = 2000;
    s.d = c.d;
    QELPattern g = sharkMarket(m, s, {{220, c.e, -1}});
    EXPECT_EQ(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)), c.want) << c.d;
  }
}

TEST(Shark, CdTimeWindow) {
  // AB lasts 10 bars: CD of 2 or 11 bars passes, 1 or 12 fails.
  for (int32_t cd : {1, 2, 11, 12}) {
    Market m;
    SharkLegs s;
    s.bBar = 110;
    s.cBar = 120;
    s.dBar = 120 + cd;
    QELPattern g = sharkMarket(m, s, {{s.dBar + 20, 1050, -1}});
    EXPECT_EQ(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)), cd == 2 || cd == 11) << cd;
  }
}

TEST(Shark, ERatioWindow) {
  // DE/DA of exactly 0.886 is accepted, 1.14 refused; below A the stop multiple changes.
  struct Case { double e; bool want; double ratio1; };
  const Case cases[] = {{1114, true, 0.886}, {860, false, 0}, {900, true, 1.13}, {1200, false, 0}};
  for (const Case& c : cases) {
    Market m;
    QELPattern g = sharkMarket(m, {}, {{220, c.e, -1}});
    const QELPattern before = g;
    ASSERT_EQ(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)), c.want) << c.e;
    if (c.want)
      EXPECT_EQ(g.XARATIO1, c.ratio1) << c.e;
    else
      EXPECT_TRUE(qelrules::samePattern(g, before)) << c.e;
  }
}

TEST(Shark, FirstOrLastQualifyingE) {
  for (bool extend : {false, true}) {
    Market m;
    QELPattern g = sharkMarket(m, {}, {{210, 1114, -1}, {214, 1500, 1}, {220, 1050, -1}});
    m.data().bAllowExtend = extend;
    ASSERT_TRUE(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)));
    EXPECT_EQ(g.E.PValue, extend ? 1050.0 : 1114.0);
  }
}

TEST(Shark, StopsAndSwitches) {
  {
    // A higher high after D ends the search before the E.
    Market m;
    QELPattern g = sharkMarket(m, {}, {{200, 1600, -1}, {205, 2001, 1}, {220, 1050, -1}});
    EXPECT_FALSE(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)));
  }
  {
    // The 5-0 alone still needs Sharks; with neither switch none is built.
    Market m;
    QELPattern g = sharkMarket(m, {}, {{220, 1050, -1}});
    m.data().showSHARK = false;
    QELPattern h = g;
    EXPECT_TRUE(m.rules().isShark(h, m.data(), pivotAt(0, 0.0, 0)));
    m.data().show50 = false;
    h = g;
    EXPECT_FALSE(m.rules().isShark(h, m.data(), pivotAt(0, 0.0, 0)));
  }
  {
    // A weak E is passed over; an AB=CD extension is never extended.
    Market m;
    QELPattern g = sharkMarket(m, {}, {{220, 1050, -1, 7}});
    QELPattern h = g;
    EXPECT_FALSE(m.rules().isShark(h, m.data(), pivotAt(0, 0.0, 0)));
  }
  {
    Market m;
    QELPattern g = sharkMarket(m, {}, {{220, 1050, -1}});
    g.Pattern = QEL_PAT_ABCD_EXT;
    EXPECT_FALSE(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)));
  }
  {
    // A confirmed Shark with the same span is a duplicate.
    Market m;
    QELPattern g = sharkMarket(m, {}, {{220, 1050, -1}});
    QELPattern first = g;
    ASSERT_TRUE(m.rules().isShark(first, m.data(), pivotAt(0, 0.0, 0)));
    first.Active = true;
    m.engine().addPattern(first);
    EXPECT_FALSE(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)));
  }
}

TEST(Shark, LadderSearch) {
  Market m;
  EXPECT_EQ(m.rules().findSharkABCD(1, 100, 110, 0, 90), 1.618);
  EXPECT_EQ(m.rules().findSharkABCD(1, 100, 110, 0, 200), 1.618);  // none qualifies
  EXPECT_EQ(m.rules().findSharkABCD(-1, 110, 100, 0, 130), 2.24);
  EXPECT_EQ(m.rules().findSharkABCD(1, 100, 110, 0, 0), 2.24);
  EXPECT_EQ(m.rules().findSharkABCD(0, 100, 110, 0, 90), 1.618);
}

TEST(Shark, ThisBarShark) {
  // A bearish partial A, B, C; the high D at bar 190 is stored, the forming low is the E.
  Market m;
  QELPattern g = sharkMarket(m, {}, {{220, 1050, 0}}, 225);
  g.D.init();
  g.ID = 3;
  const int32_t n = m.engine().pivots().getLen();
  QELPivot e = pivotAt(-1, 1050, 220, n, 10);
  QELPattern h = g;
  ASSERT_TRUE(m.rules().isThisBarShark(h, m.data(), e));
  EXPECT_EQ(h.Pattern, QEL_PAT_SHARK);
  EXPECT_EQ(h.D.PValue, 2000.0);
  EXPECT_EQ(h.E.PBar, 220);
  // No swing high between C and the candidate: no D, no Shark.
  QELPattern early = g;
  EXPECT_FALSE(m.rules().isThisBarShark(early, m.data(), pivotAt(-1, 1450, 170, n, 10)));
  // A candidate of the wrong kind or without kind.
  QELPattern none = g;
  EXPECT_FALSE(m.rules().isThisBarShark(none, m.data(), pivotAt(0, 1050, 220, n, 10)));
}

namespace {
// The bullish Shark of BuiltFromABearishAbcd, with the pivots after E.
QELPattern fiveOhMarket(Market& m, const std::vector<Pt>& after) {
  std::vector<Pt> pts = {{220, 1050, -1}};
  pts.insert(pts.end(), after.begin(), after.end());
  QELPattern g = sharkMarket(m, {}, pts);
  EXPECT_TRUE(m.rules().isShark(g, m.data(), pivotAt(0, 0.0, 0)));
  return g;
}
}  // namespace

TEST(FiveOh, BuiltFromAShark) {
  Market m;
  QELPattern g = fiveOhMarket(m, {{240, 1600, 1}});
  ASSERT_TRUE(m.rules().isFiveOh(g, m.data(), pivotAt(0, 0.0, 0)));
  EXPECT_EQ(g.Pattern, QEL_PAT_FIVEO);
  EXPECT_EQ(g.PType, -1);
  EXPECT_EQ(g.F.PValue, 1600.0);
  EXPECT_EQ(g.PStart, 100);
  EXPECT_EQ(g.PEnd, 240);
  EXPECT_DOUBLE_EQ(g.FEDE, 550.0 / 950.0);
  EXPECT_DOUBLE_EQ(g.AB, 1550.0);
  EXPECT_DOUBLE_EQ(g.BC, 1525.0);
  EXPECT_DOUBLE_EQ(g.XA, 1525.0);
  EXPECT_DOUBLE_EQ(g.T1, 1600 - 550 * 0.886);
  EXPECT_DOUBLE_EQ(g.T2, 1600 - 550 * 1.13);
  // The AB=CD level lies farther from E than the midpoint: k is 0.707.
  EXPECT_DOUBLE_EQ(g.Stop, 1050 + 950 * 0.707);
  EXPECT_EQ(g.TerminalBar, 239);  // first high at or above 1550 on the E-F leg
}

TEST(FiveOh, FMustReachBothLevels) {
  struct Case { double f; bool want; };
  // The midpoint is 1525, the AB=CD level 1550; too short and too long legs fail as well.
  const Case cases[] = {{1530, false}, {1550, true}, {1600, true}, {1660, false}, {1400, false}};
  for (const Case& c : cases) {
    Market m;
    QELPattern g = fiveOhMarket(m, {{240, c.f, 1}});
    const QELPattern before = g;
    EXPECT_EQ(m.rules().isFiveOh(g, m.data(), pivotAt(0, 0.0, 0)), c.want) << c.f;
    if (!c.want) {
      EXPECT_TRUE(qelrules::samePattern(g, before)) << c.f;
    }
  }
  Market m;
  QELPattern g = fiveOhMarket(m, {{240, 1600, 1}});
  m.data().show50 = false;
  EXPECT_FALSE(m.rules().isFiveOh(g, m.data(), pivotAt(0, 0.0, 0)));
}
