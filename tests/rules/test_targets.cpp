// Targets, stops and the terminal bar.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::pivotAt;
using qelrules::Pt;

TEST(Targets, FormulasOfTheLevels) {
  Market m;
  QELPattern g;
  g.init();
  g.PType = 1;
  g.Pattern = QEL_PAT_GARTLEY;
  g.A = pivotAt(1, 110, 30);
  g.D = pivotAt(-1, 92.5, 70);
  g.X = pivotAt(-1, 90, 10);
  EXPECT_DOUBLE_EQ(m.rules().getT1(g, 0.382), 99.185);
  EXPECT_DOUBLE_EQ(m.rules().getT2(g, 0.618), 103.315);
  EXPECT_DOUBLE_EQ(m.rules().getStop(g, 1.046), 89.08);

  QELPattern h;
  h.init();
  h.PType = -1;
  h.Pattern = QEL_PAT_ABCD;
  h.A = pivotAt(-1, 100, 0);
  h.B = pivotAt(1, 110, 10);
  h.C = pivotAt(-1, 104, 20);
  EXPECT_DOUBLE_EQ(m.rules().getStop(h, 1.13), 115.3);
}

namespace {
// Bullish: C 105 at bar 55 falling to D 92.5 at bar 70.
QELPattern legs(Market& m) {
  m.build({{30, 110, 1}, {45, 97.64, -1}, {55, 105, 1}, {70, 92.5, -1}}, 80);
  QELPattern g = m.pattern(0, 1, 2, 3);
  g.Pattern = QEL_PAT_GARTLEY;
  return g;
}
}  // namespace

TEST(Targets, TerminalBarOfAnXABCD) {
  struct Case { double xa; bool found; int32_t bar; };
  const Case cases[] = {
      {92.505, true, 70},   // only D's own bar reaches the level
      {94.28, true, 68},    // first bar after C at or below the level
      {92.4, false, 0},     // D's bar never reached it
      {0.0, false, 0},      // level not computed yet
  };
  for (const Case& c : cases) {
    Market m;
    QELPattern g = legs(m);
    g.XA = c.xa;
    g.Terminal = 1.0;
    g.TerminalBar = 1;
    EXPECT_EQ(m.rules().setTerminalBar(g, m.data()), c.found) << c.xa;
    EXPECT_EQ(g.TerminalBar, c.bar) << c.xa;
    if (c.found)
      EXPECT_EQ(g.Terminal, (*m.data().quotes)[c.bar].Low);
    else
      EXPECT_EQ(g.Terminal, 0.0);
  }
  // D beyond the stored bars.
  Market m;
  QELPattern g = legs(m);
  g.XA = 94.28;
  g.D.PBar = 80;
  EXPECT_FALSE(m.rules().setTerminalBar(g, m.data()));
}

TEST(Targets, TerminalBarOfAFiveOhUsesTheFartherLevel) {
  // Bullish 5-0: E a high at bar 20, F a low at bar 40; the path falls 1 per bar from 110.
  Market m;
  m.build({{20, 110, 1}, {40, 90, -1}}, 50);
  QELPattern g;
  g.init();
  g.PType = 1;
  g.Pattern = QEL_PAT_FIVEO;
  g.E = m.piv(0);
  g.F = m.piv(1);
  g.BC = 97;
  g.AB = 96;
  ASSERT_TRUE(m.rules().setTerminalBar(g, m.data()));
  EXPECT_EQ(g.TerminalBar, 34);  // path 96 at bar 34, low 95.99
  // Bearish mirror reads highs and the higher level.
  Market b;
  b.build({{20, 90, -1}, {40, 110, 1}}, 50);
  QELPattern h;
  h.init();
  h.PType = -1;
  h.Pattern = QEL_PAT_FIVEO;
  h.E = b.piv(0);
  h.F = b.piv(1);
  h.BC = 103;
  h.AB = 104;
  ASSERT_TRUE(b.rules().setTerminalBar(h, b.data()));
  EXPECT_EQ(h.TerminalBar, 34);
  EXPECT_EQ(h.Terminal, (*b.data().quotes)[34].High);
}

TEST(Targets, AbcdUsesItsCompletionPrice) {
  Market m;
  QELPattern g = legs(m);
  g.Pattern = QEL_PAT_ABCD;
  g.XA = 200.0;  // not read for an AB=CD
  g.ABCD = 0.0;
  EXPECT_FALSE(m.rules().setTerminalBar(g, m.data()));
  g.ABCD = 94.28;
  EXPECT_TRUE(m.rules().setTerminalBar(g, m.data()));
  EXPECT_EQ(g.TerminalBar, 68);
}
