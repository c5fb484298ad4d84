// Partial-pattern qualification, the band checks and the ladder searches.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::Pt;

TEST(PartialPatterns, StrictBandWindows) {
  Market m;
  struct Case { double bcab, cdbc; bool want; };
  const Case cases[] = {
      {0.38, 3.768, true},  {0.378, 2.5, false}, {0.95, 1.13, false},
      // The band-1 floor is 2.24 - 0.2 * 2.24 as computed, one bit above 1.792.
      {0.4, 1.792, false},  {0.4, 2.24 - 0.2 * 2.24, true}, {0.4, 3.14 + 0.2 * 3.14, true},
      {0.5, 1.6, true},     {0.5, 1.5999, false}, {0.5, 2.4, true},   {0.5, 2.4001, false},
      {0.6, 1.618, true},   {0.6, 1.2, false},    {0.7, 1.41, true},  {0.8, 1.016, true},
      {0.8, 1.0, false},    {0.9, 0.904, true},   {0.9, 1.36, false}, {0.946, 1.13, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m.rules().checkInitialRatiosStrict(c.bcab, c.cdbc, m.data()), c.want)
        << c.bcab << " " << c.cdbc;
  QELEngineRecord empty;
  EXPECT_TRUE(m.rules().checkInitialRatiosStrict(0.1, 99.0, empty));
  EXPECT_FALSE(m.rules().checkInitialRatios(0.5, 0.0, empty));
}

TEST(PartialPatterns, LadderSearches) {
  Market m;
  QELPatternsCL& r = m.rules();
  // A limit exactly on a level: findCDBC skips the value, findABCD takes it.
  EXPECT_EQ(r.findCDBC(1, 100, 110, 90), 1.618);
  EXPECT_EQ(r.findABCD(1, 105, 100, 110, 100), 2.0);
  EXPECT_EQ(r.findCDBC(-1, 110, 100, 120), 1.618);
  EXPECT_EQ(r.findABCD(-1, 95, 100, 90, 100), 2.0);
  EXPECT_EQ(r.findCDBC(1, 100, 110, 50), 3.618);
  EXPECT_EQ(r.findCDBC(1, 100, 110, 200), 0.0);
  EXPECT_EQ(r.findABCD(-1, 95, 100, 90, 50), 0.0);
  EXPECT_EQ(r.findCDBC(0, 100, 110, 90), 0.0);
  EXPECT_EQ(r.findABCD(2, 105, 100, 110, 100), 0.0);
}

namespace {
// Bullish A 200 (bar 10), B 100 (bar 20), C at the given price (bar 30).
bool bullishTriple(Market& m, double c) {
  m.build({{10, 200, 1}, {20, 100, -1}, {30, c, 1}}, 40);
  return m.rules().checkForPartialPattern(m.piv(0), m.piv(1), m.piv(2), m.data());
}
}  // namespace

TEST(PartialPatterns, RetracementIsRoundedBeforeTheBands) {
  struct Case { double c; bool range; bool want; };
  const Case cases[] = {
      {194.649, false, true},  // 0.94649 -> 0.946
      {194.66, false, false},  // 0.9466 -> 0.947
      {133.0, false, true},    {132.9, false, false}, {150.0, false, true},
      // Range mode: lower limit 0.382 - 0.0382 = 0.3438, compared after rounding.
      {134.36, true, true},    // 0.3436 -> 0.344
      {134.34, true, false},   // 0.3434 -> 0.343
      {197.46, true, false},   // above the 0.946 table limit
  };
  for (const Case& c : cases) {
    Market m;
    m.data().cBCABDoRange = c.range;
    if (c.range) m.data().cTolerance = 0.0;  // the margin is fixed in range mode
    EXPECT_EQ(bullishTriple(m, c.c), c.want) << c.c;
  }
}

TEST(PartialPatterns, PivotsBetweenTheLegs) {
  // A pivot between A and B equal to B breaks the triple; one just above B does not.
  for (double between : {100.0, 100.5}) {
    Market m;
    m.build({{10, 200, 1}, {14, between, -1}, {16, 150, 1}, {20, 100, -1}, {30, 160, 1}}, 40);
    EXPECT_EQ(m.rules().checkForPartialPattern(m.piv(0), m.piv(3), m.piv(4), m.data()),
              between > 100.0);
  }
  // Between B and C nothing may reach C.
  for (double between : {160.0, 159.0}) {
    Market m;
    m.build({{10, 200, 1}, {20, 100, -1}, {24, between, 1}, {26, 120, -1}, {30, 160, 1}}, 40);
    EXPECT_EQ(m.rules().checkForPartialPattern(m.piv(0), m.piv(1), m.piv(4), m.data()),
              between < 160.0);
  }
  // Bearish mirror: A 100 low, B 200 high, C 140 low.
  Market m;
  m.build({{10, 100, -1}, {20, 200, 1}, {30, 140, -1}}, 40);
  EXPECT_TRUE(m.rules().checkForPartialPattern(m.piv(0), m.piv(1), m.piv(2), m.data()));
  QELPivot flat = m.piv(1);
  flat.PValue = 100.0;  // B equal to A
  EXPECT_FALSE(m.rules().checkForPartialPattern(m.piv(0), flat, m.piv(2), m.data()));
}

TEST(PartialPatterns, ValidPartialAndPotentialLogic) {
  // Bullish partial A 110 (bar 10), B 100 (bar 20), C 106 (bar 30); the forming bar is bar 45,
  // the path runs down from C to `low` at bar 45.
  struct Case { double low; int32_t logic; bool want; };
  const Case cases[] = {
      {104.0, 1, true},  {104.0, 2, false}, {104.0, 3, false},
      {101.0, 1, true},  {101.0, 2, true},  {101.0, 3, false},
      {99.0, 1, true},   {99.0, 2, true},   {99.0, 3, true},
  };
  for (const Case& c : cases) {
    Market m;
    m.build({{10, 110, 1}, {20, 100, -1}, {30, 106, 1}, {45, c.low, 0}}, 46);
    m.data().cPotentialLogic = c.logic;
    const QELPattern g = m.engine().createPartialPatternObject(0.6, 1, 0, 1, 2);
    EXPECT_EQ(g.MinX, 35);
    EXPECT_EQ(g.MaxX, 90);
    EXPECT_EQ(m.rules().checkForValidPartialPattern(c.low, 107, 45, g, m.data()), c.want)
        << c.low << " logic " << c.logic;
  }
  Market m;
  m.build({{10, 110, 1}, {20, 100, -1}, {30, 106, 1}, {45, 99, 0}}, 46);
  const QELPattern g = m.engine().createPartialPatternObject(0.6, 1, 0, 1, 2);
  EXPECT_TRUE(m.rules().checkForValidPartialPattern(99, 101, 45, g, m.data()));
  m.data().bShowPotential = false;
  EXPECT_FALSE(m.rules().checkForValidPartialPattern(99, 101, 45, g, m.data()));
  m.data().bShowPotential = true;
  // From A (bar 10) to the forming bar 45 the pattern spans 35 bars.
  m.data().cMinPatternLength = 36;
  EXPECT_FALSE(m.rules().checkForValidPartialPattern(99, 101, 45, g, m.data()));
}
