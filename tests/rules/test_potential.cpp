// Potential XABCD patterns: the D zone projected on the forming bar.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::Pt;

namespace {
// Bearish legs: X 110 (bar 10), A 90 (bar 30), B 102.36 (bar 45), C 95 (bar 55); bar 64 is the
// forming bar with the given high. The partial carries ID 7.
QELPattern potentialMarket(Market& m, double high, std::vector<Pt> extra = {}) {
  std::vector<Pt> pts = {{10, 110, 1}, {30, 90, -1}, {45, 102.36, 1}, {55, 95, -1}};
  pts.insert(pts.end(), extra.begin(), extra.end());
  pts.push_back({64, 104, 0});
  std::sort(pts.begin(), pts.end(), [](const Pt& a, const Pt& b) { return a.bar < b.bar; });
  m.build(pts, 65);
  m.forming(high, 100.0, 104.0);
  QELPattern g = m.pattern(1, 2, 3);
  g.ID = 7;
  return g;
}
}  // namespace

TEST(Potential, BearishGartleyZone) {
  Market m;
  QELPattern g = potentialMarket(m, 107.5);
  ASSERT_TRUE(m.rules().scanForAltPatternTestP(g, m.data(), 64));
  // The rule lists nothing itself; the engine lists what it found.
  EXPECT_TRUE(m.engine().potentialPatterns().empty());
  EXPECT_EQ(g.ID, 7);
  m.engine().listPotential(g);
  g = m.engine().potentialPatterns().at(0);
  EXPECT_EQ(g.Pattern, QEL_PAT_GARTLEY);
  // Zone: the forming bar's high (above every near edge) up to the XA far edge 90 + 20 * 0.885.
  EXPECT_EQ(g.minPot, 107.5);
  EXPECT_EQ(g.maxPot, 90 + 20 * 0.885);
  EXPECT_EQ(g.D.PValue, (g.maxPot + g.minPot) * 0.5);
  EXPECT_EQ(g.D.PBar, 65);  // the forming bar + 1
  EXPECT_EQ(g.D.PType, 1);
  EXPECT_EQ(g.D.PX, -1);
  EXPECT_EQ(g.X.PValue, 110.0);
  EXPECT_EQ(g.PStart, 10);
  EXPECT_EQ(g.PEnd, 65);
  EXPECT_EQ(g.BAXA, 0.618);
  EXPECT_EQ(g.potDAXA, 0.786);
  EXPECT_DOUBLE_EQ(g.potXA, 105.72);
  EXPECT_EQ(g.potBC, 1.414);
  EXPECT_EQ(g.potAB, 0.786);
  EXPECT_EQ(g.potBCVal, 95 + (102.36 - 95) * 1.414);
  EXPECT_EQ(g.potABVal, 95 + (102.36 - 90) * 0.786);
  EXPECT_EQ(g.ID, 7000);
  EXPECT_TRUE(g.isPotential);
  ASSERT_EQ(m.engine().potentialPatterns().size(), 1u);
  EXPECT_EQ(m.engine().drawn(), TArrDouble{7000.0});
}

TEST(Potential, XAgainstTheFormingBar) {
  // The Crab (D beyond X) needs the high to have reached X; the Gartley (D short of X) needs it
  // still at or below X; a high beyond the Gartley's far edge empties its zone.
  struct Case { double high; int32_t type; bool want; };
  const Case cases[] = {
      {107.5, QEL_PAT_CRAB, false}, {111.0, QEL_PAT_CRAB, true},   {110.0, QEL_PAT_CRAB, true},
      {107.5, QEL_PAT_GARTLEY, true}, {107.7, QEL_PAT_GARTLEY, true}, {108.0, QEL_PAT_GARTLEY, false},
      {111.0, QEL_PAT_GARTLEY, false}, {134.0, QEL_PAT_CRAB, false},
  };
  for (const Case& c : cases) {
    Market m;
    QELPattern g = potentialMarket(m, c.high);
    EXPECT_EQ(m.rules().isMWPatternPotential(c.type, g, m.data(), 64), c.want)
        << c.type << " " << c.high;
  }
}

TEST(Potential, CrabBeforeBatBeforeButterfly) {
  struct Case { double high; int32_t type; };
  const Case cases[] = {{107.5, QEL_PAT_GARTLEY}, {111.0, QEL_PAT_CRAB}};
  for (const Case& c : cases) {
    Market m;
    QELPattern g = potentialMarket(m, c.high);
    ASSERT_TRUE(m.rules().scanForAltPatternTestP(g, m.data(), 64)) << c.high;
    EXPECT_EQ(g.Pattern, c.type);
    EXPECT_LE(g.minPot, g.maxPot);
    EXPECT_GE(g.D.PValue, g.minPot);
    EXPECT_LE(g.D.PValue, g.maxPot);
  }
  Market m;
  QELPattern g = potentialMarket(m, 108.0);
  EXPECT_FALSE(m.rules().scanForAltPatternTestP(g, m.data(), 64));
  EXPECT_TRUE(m.engine().potentialPatterns().empty());
}

TEST(Potential, TheRuleAnswersAndListsNothing) {
  // The verdict carries the pattern found; identifier and listing are the engine's.
  Market m;
  QELPattern g = potentialMarket(m, 107.5);
  ASSERT_TRUE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, g, m.data(), 64));
  EXPECT_EQ(g.Pattern, QEL_PAT_GARTLEY);
  EXPECT_EQ(g.D.PBar, 65);
  EXPECT_EQ(g.PStart, 10);  // X's bar
  EXPECT_EQ(g.PEnd, 65);
  EXPECT_EQ(g.potDAXA, 0.786);
  EXPECT_EQ(g.ID, 7);
  EXPECT_FALSE(g.isPotential);
  EXPECT_TRUE(m.engine().potentialPatterns().empty());
  EXPECT_TRUE(m.engine().drawn().empty());
}

TEST(Potential, RefusalsBeforeTheZone) {
  {
    // A close above the line from X to the provisional D.
    Market m;
    QELPattern g = potentialMarket(m, 107.5, {{12, 111, 0}});
    EXPECT_FALSE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, g, m.data(), 64));
  }
  {
    // A duplicate in the confirmed list (same span), unless extending is allowed.
    Market m;
    QELPattern g = potentialMarket(m, 107.5);
    QELPattern dup = g;
    dup.PStart = 30;
    dup.PEnd = 65;
    m.engine().addPattern(dup);
    QELPattern h = g;
    EXPECT_FALSE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, h, m.data(), 64));
    m.data().bAllowExtend = true;
    h = g;
    EXPECT_TRUE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, h, m.data(), 64));
  }
  {
    Market m;
    QELPattern g = potentialMarket(m, 107.5);
    EXPECT_FALSE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, g, m.data(), 65));
    EXPECT_FALSE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, g, m.data(), -1));
    EXPECT_FALSE(m.rules().isMWPatternPotential(QEL_PAT_SHARK, g, m.data(), 64));
    m.data().showGART = false;
    EXPECT_FALSE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, g, m.data(), 64));
    m.data().showGART = true;
    g.A.PX = 0;  // no pivot before A
    EXPECT_FALSE(m.rules().isMWPatternPotential(QEL_PAT_GARTLEY, g, m.data(), 64));
  }
}
