// Ratio tables and the look-ups on them.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::pivotAt;

// Pins the ratio rows and band limits held by a Market's data record, then the look-ups that read
// them. Each test builds its own Market and hands its record to the rules, so no state passes
// between tests. One group of look-ups turns a measured leg ratio into a fixed one by its band,
// and the other finds a row by type ID. Comparisons are exact, so a rounded constant fails.
TEST(RatioTables, RowsCarryTheExactDecimals) {
  Market m;
  const TMWRatios& t = m.data().MWRatios;
  ASSERT_EQ(t.size(), 7u);
  const int32_t ids[7] = {2, 3, 33, 4, 44, 5, 6};
  const char* names[7] = {"Butterfly", "Crab", "Deep Crab", "Gartley", "Gartley886", "Bat",
                          "Alt Bat"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(t[i].ID, ids[i]);
    EXPECT_EQ(t[i].Name, names[i]);
  }
  // The values that look like typos but are not.
  EXPECT_EQ(t[1].BCMax, 4.24);
  EXPECT_EQ(t[5].BCMax, 3.141);
  EXPECT_EQ(t[6].BCMax, 3.618);
  EXPECT_EQ(t[4].AXMax, 0.999);
  EXPECT_EQ(t[3].AXMax, 0.885);
  // Equal ends shrink the AB window to the single price C + (B - A).
  EXPECT_EQ(t[4].ABMin, 1.0);
  EXPECT_EQ(t[4].ABMax, 1.0);
  EXPECT_EQ(t[3].Stop, 1.046);
  EXPECT_EQ(t[5].Stop, 1.141);
  EXPECT_EQ(t[6].XBMin, 0.35);
  EXPECT_TRUE(t[3].BearXAbove);
  EXPECT_FALSE(t[1].BearXAbove);
  EXPECT_EQ(m.data().aRecipArray, (TArrDouble{0.33, 0.441, 0.559, 0.6625, 0.7515, 0.841, 0.946}));
}

// Upper limits are inclusive: 0.441 still gives 0.382, while 0.4411 moves on to 0.5. Ratios
// outside the array are not refused: 0.2 takes the first band and 0.95, above the last limit
// 0.946, takes the last.
TEST(RatioTables, BandLookups) {
  Market m;
  struct Case { double bcab, ratio, recip; };
  const Case cases[] = {
      {0.2, 0.382, 2.24},   {0.441, 0.382, 2.24}, {0.4411, 0.5, 2.0},  {0.559, 0.5, 2.0},
      {0.6, 0.618, 1.618},  {0.6625, 0.618, 1.618}, {0.7, 0.707, 1.41}, {0.7515, 0.707, 1.41},
      {0.8, 0.786, 1.27},   {0.841, 0.786, 1.27}, {0.8411, 0.886, 1.13}, {0.95, 0.886, 1.13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m.rules().getRatio(c.bcab, m.data()), c.ratio) << c.bcab;
    EXPECT_EQ(m.rules().getReciprocal(c.bcab, m.data()), c.recip) << c.bcab;
  }
  // A record that no Market has filled gives 0 from both look-ups.
  QELEngineRecord empty;
  EXPECT_EQ(m.rules().getRatio(0.5, empty), 0.0);
  EXPECT_EQ(m.rules().getReciprocal(0.5, empty), 0.0);
}

TEST(RatioTables, ReciprocalAlt) {
  Market m;
  // A bullish A-B-C-D with A 100, B 0: bcab = C/100 and cdbc = (C - D)/C.
  auto alt = [&](double bcab, double cdbc, bool ext) {
    // With B at 0 the BC leg is C itself. For 0.4 and 1.9, C is 40 and D is -36, so CD / BC is 76
    // / 40 = 1.9.
    const double C = bcab * 100.0;
    const double D = C - cdbc * C;
    return m.rules().getReciprocalAlt(pivotAt(1, 100, 0), pivotAt(-1, 0.0, 1), pivotAt(1, C, 2),
                                      pivotAt(-1, D, 3), m.data(), ext);
  };
  struct Case { double bcab, cdbc; bool ext; double want; };
  const Case cases[] = {
      {0.4, 1.9, true, 1.618},  {0.4, 2.0, true, 2.24},   {0.4, 2.5, true, 2.618},
      {0.4, 3.5, true, 3.14},   {0.4, 3.6, true, 3.618},  {0.4, 1.9, false, 2.24},
      {0.4, 2.5, false, 2.618}, {0.4, 3.6, false, 3.14},  {0.5, 9.0, true, 2.0},
      {0.6, 9.0, true, 1.618},  {0.7, 9.0, false, 1.41},  {0.8, 0.1, true, 1.27},
      {0.9, 1.2, true, 1.13},   {0.9, 1.27, true, 2.0},   {0.9, 2.5, true, 2.618},
      {0.9, 3.0, true, 3.14},   {0.9, 3.4, true, 3.618},  {0.9, 3.4, false, 1.13},
  };
  for (const Case& c : cases)
    EXPECT_EQ(alt(c.bcab, c.cdbc, c.ext), c.want) << c.bcab << " " << c.cdbc << " " << c.ext;

  // 2.879 is inclusive in band 1 and exclusive in band 6; a BC of 1000 and a CD of 2879 make
  // the measured cdbc exactly 2.879. AB 2500 gives bcab 0.4, AB 1100 gives 0.909.
  auto exact = [&](double ab, bool ext) {
    // Whole prices keep the subtractions exact, so 2879 / 1000 rounds to the same double as the
    // literal 2.879 and lands right on the edge.
    const double B = 1000.0, C = 2000.0;
    return m.rules().getReciprocalAlt(pivotAt(1, B + ab, 0), pivotAt(-1, B, 1), pivotAt(1, C, 2),
                                      pivotAt(-1, C - 2879.0, 3), m.data(), ext);
  };
  EXPECT_EQ(exact(2500.0, true), 2.618);
  EXPECT_EQ(exact(2500.0, false), 2.618);
  EXPECT_EQ(exact(1100.0, true), 3.14);
  EXPECT_EQ(exact(1100.0, false), 1.13);

  // B equal to A: both ratios 0.
  const QELPivot a = pivotAt(1, 100, 0), b = pivotAt(-1, 100, 1), c = pivotAt(1, 120, 2),
                 d = pivotAt(-1, 90, 3);
  // A zero ratio falls in the first band; dividing by the empty AB leg would give infinity, beyond
  // every limit.
  EXPECT_EQ(m.rules().getReciprocalAlt(a, b, c, d, m.data(), true), 1.618);
  EXPECT_EQ(m.rules().getReciprocalAlt(a, b, c, d, m.data(), false), 2.24);
}

TEST(RatioTables, PrettyMWRatiosAndMissingRows) {
  Market m;
  struct Case { int32_t id; double baxa, daxa, b, d; };
  const Case cases[] = {
      {5, 0.441, 0.9, 0.382, 0.886}, {5, 0.45, 0.9, 0.5, 0.886}, {3, 0.5, 1.7, 0.382, 1.618},
      {3, 0.6, 1.7, 0.618, 1.618},   {2, 0.1, 9.0, 0.786, 1.27}, {44, 0.7, 0.9, 0.618, 0.886},
  };
  // The measured values only choose between a type's fixed ratios; they are not checked against
  // its windows. Type 2 answers 0.786 and 1.27 even for 0.1 and 9.0.
  for (const Case& c : cases) {
    const std::array<double, 2> pr = m.rules().getPrettyMWRatios(c.id, c.baxa, c.daxa, m.data());
    EXPECT_EQ(pr[0], c.b) << c.id << " " << c.baxa;
    EXPECT_EQ(pr[1], c.d) << c.id << " " << c.daxa;
  }
  // An ID without a row yields a row whose ID is 0, which callers can test, and a pair of zeros.
  for (int32_t id : {1, 7, 8, 10, 0, -1}) {
    EXPECT_EQ(m.rules().getMWRatios(id, m.data()).ID, 0) << id;
    const std::array<double, 2> pr = m.rules().getPrettyMWRatios(id, 0.5, 1.0, m.data());
    EXPECT_EQ(pr[0], 0.0);
    EXPECT_EQ(pr[1], 0.0);
  }
  EXPECT_EQ(m.rules().getMWRatios(33, m.data()).Name, "Deep Crab");
}
