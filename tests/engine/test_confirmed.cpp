// The building-block scan, the pattern store's comparisons and the hiding passes.
#include "tests/engine/engine_fixture.h"

namespace {

// Type 1 is a swing high and -1 a swing low. The default strength of 30 keeps the strength filter
// out of tests that are about something else; a test that needs a weak point lowers PStren
// afterwards.
QELPivot pv(int32_t type, double value, int32_t bar, int32_t stren = 30) {
  QELPivot p;
  p.PType = type;
  p.PValue = value;
  p.PBar = bar;
  p.PStren = stren;
  p.PX = 0;
  return p;
}

// Resets the pattern and then each of its seven points, so a point a test leaves alone reads as
// bar 0 and price 0, which the helpers and comparisons here take as absent.
QELPattern fresh() {
  QELPattern g;
  g.init();
  for (QELPivot* p : {&g.A, &g.B, &g.C, &g.D, &g.E, &g.F, &g.X}) p->init();
  return g;
}

// A bullish pattern of the given type over the given bars of X (0: none), A, B, C, D, E, F.
QELPattern pattern(int32_t type, int32_t id, std::vector<int32_t> bars) {
  QELPattern g = fresh();
  g.Active = true;
  g.Drawn = true;
  g.PType = 1;
  g.Pattern = type;
  g.ID = id;
  // Pads a short list with zeros, so five bars give X to D and leave E and F absent. A to D are
  // set whatever their bar is; only X, E and F are skipped on 0.
  bars.resize(7, 0);
  if (bars[0] > 0) g.X = pv(-1, 90, bars[0]);
  g.A = pv(1, 110, bars[1]);
  g.B = pv(-1, 97, bars[2]);
  g.C = pv(1, 105, bars[3]);
  g.D = pv(-1, 92, bars[4]);
  if (bars[5] > 0) g.E = pv(1, 100, bars[5]);
  if (bars[6] > 0) g.F = pv(-1, 95, bars[6]);
  // The span runs from the first to the last point present: {0, 120, 140, 160, 180, 200, 215} has
  // no X, so it starts at A's 120 and ends at F's 215.
  g.PStart = bars[0] > 0 ? bars[0] : bars[1];
  g.PEnd = bars[6] > 0 ? bars[6] : bars[5] > 0 ? bars[5] : bars[4];
  return g;
}

}  // namespace

TEST_F(EngineTest, PartialPatternFromThreePivots) {
  QELEngineCL& e = engine(open());
  // Bars 0 to 39 must exist first, as the pivots below sit on bars 10, 20 and 30.
  for (int i = 0; i < 40; ++i) e.addQuote(6, 11, 4, 6, i);
  e.record().cOStren = 0;  // strengths are not the point here
  e.pivots().addPivot(1, 10, 10, -1, 0);
  e.pivots().addPivot(-1, 5, 20, -1, 0);
  e.pivots().addPivot(1, 8, 30, -1, 0);
  e.scanForBuildingBlocks();
  ASSERT_EQ(e.partialPatterns().size(), 1u);
  const QELPattern& g = e.partialPatterns()[0];
  EXPECT_EQ(g.PType, 1);
  EXPECT_EQ(g.MinX, 35);
  EXPECT_EQ(g.MaxX, 90);
  EXPECT_EQ(g.MaxEX, 60);
  EXPECT_EQ(g.NormX, 40);
  // The pattern takes the counter's value and the counter then moves on: ID 0, next 1.
  EXPECT_EQ(g.ID, 0);
  EXPECT_EQ(e.record().nID, 1);
  // The raw ratio is BC / AB = (8 - 5) / (10 - 5) = 0.6; the field holds the Fibonacci ratio 0.618
  // instead, paired with 1.618 for CD.
  EXPECT_EQ(g.BCAB, 0.618);
  EXPECT_EQ(g.CDBC, 1.618);
  EXPECT_EQ(g.MinY, 8.0);  // with tolerance 1 the near limit is C itself
  // The far limit works out at 8 - 3 * 3.236 = -1.708, so a limit below zero is kept as it is and
  // not cut off at 0.
  EXPECT_EQ(g.MaxY, 8 - (8 - 5) * (1.618 + 1.618));
  EXPECT_TRUE(g.Active);
  EXPECT_EQ(g.Pattern, 1);
  // AX and CX are positions in the pivot list, not bars: A was added first and C third.
  EXPECT_EQ(g.AX, 0);
  EXPECT_EQ(g.CX, 2);
  EXPECT_EQ(g.Cbar, 30);
  // The reset keeps confirmed patterns.
  e.addPattern(pattern(4, 7, {100, 120, 140, 160, 200}));
  e.resetEngine();
  EXPECT_TRUE(e.partialPatterns().empty());
  // The identifier counter restarts at 0 even though a confirmed pattern with ID 7 stays in the
  // store.
  EXPECT_EQ(e.record().nID, 0);
  EXPECT_EQ(e.confirmedPatterns().size(), 1u);
}

// AB is 10 bars in the first two cases, so C may come up to 20 bars after B: bar 40 is still
// accepted and bar 41 is not.
TEST_F(EngineTest, PartialSearchStopsAtLongBCAndUndercutB) {
  struct Case {
    const char* what;
    std::vector<QELPivot> pivots;
    size_t partials;
    int32_t bBar;  // B of the partial found
  };
  const Case cases[] = {
      {"C more than 2 AB after B", {pv(1, 10, 10), pv(-1, 5, 20), pv(1, 8, 41)}, 0, 0},
      {"C exactly 2 AB after B", {pv(1, 10, 10), pv(-1, 5, 20), pv(1, 8, 40)}, 1, 20},
      // The undercut ends the search for B at bar 20; the undercutting low becomes a B itself.
      {"B undercut before C",
       {pv(1, 10, 10), pv(-1, 5, 20), pv(-1, 4.5, 25), pv(1, 8, 30)}, 1, 25},
  };
  for (const Case& c : cases) {
    const int32_t h = open();
    QELEngineCL& e = engine(h);
    for (int i = 0; i < 50; ++i) e.addQuote(6, 11, 4, 6, i);
    e.record().cOStren = 0;
    for (const QELPivot& p : c.pivots) e.pivots().addPivot(p.PType, p.PValue, p.PBar, -1, 0);
    e.scanForBuildingBlocks();
    EXPECT_EQ(e.partialPatterns().size(), c.partials) << c.what;
    // Runs zero times when no partial is expected, so bBar means nothing in that case.
    for (const QELPattern& g : e.partialPatterns()) EXPECT_EQ(g.B.PBar, c.bBar) << c.what;
    // Each case opens its own engine, so pivots and partials of one case cannot reach the next.
    closeEngine(h);
  }
}

TEST_F(EngineTest, ListOperationsKeepNewestFirst) {
  QELEngineCL& e = engine(open());
  for (int32_t id : {1, 2, 3}) {
    QELPattern g = fresh();
    g.ID = id;
    e.addPartial(g);
  }
  QELPattern g4 = fresh();
  g4.ID = 4;
  // addPartial puts a pattern at the front, while addPartialPush puts it at the back, behind older
  // ones: 1, 2, 3 become 3, 2, 1 and then 4 follows.
  e.addPartialPush(g4);
  std::vector<int32_t> ids;
  for (const QELPattern& g : e.partialPatterns()) ids.push_back(g.ID);
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 2, 1, 4}));
}

// A partial holding more than a partial pattern's fields (any pattern may be added) reads back
// whole; rewritten as a plain partial, or its place taken by another, none of the more shows.
TEST_F(EngineTest, PartialsHoldingMoreReadBackWhole) {
  QELPattern more = fresh();
  more.ID = 7;
  more.D.PBar = 40;
  more.D.PValue = 1.5;
  more.T1 = 2.25;
  more.PEnd = 40;
  QELPattern plain = fresh();
  plain.ID = 8;
  // Compares exactly, which works because 1.5 and 2.25 have exact binary values.
  auto isMore = [](const QELPattern& g) {
    return g.ID == 7 && g.D.PBar == 40 && g.D.PValue == 1.5 && g.T1 == 2.25 && g.PEnd == 40;
  };
  auto isPlain = [](const QELPattern& g) {
    return g.ID == 8 && g.D.PBar == 0 && g.D.PValue == 0.0 && g.T1 == 0.0 && g.PEnd == 0;
  };
  QELPartialList l;
  l.pushNewest(more);
  // The newest partial is now at index 0 and the extension behind it at index 1; the steps below
  // change one of them and check that the other is untouched.
  l.pushExt(more);
  EXPECT_TRUE(isMore(l[0]) && isMore(l[1]));
  l.set(0, plain);
  EXPECT_TRUE(isPlain(l[0]) && isMore(l[1]));
  // Drops the only extension, so the next pushExt lands on index 1 again and would show any fields
  // left over from the old entry.
  l.keepExtensions(0);
  l.pushExt(plain);  // in the place the one holding more had
  EXPECT_TRUE(isPlain(l[1]));
  l.set(1, more);
  EXPECT_TRUE(isMore(l[1]));
  l.replaceNewest(1, {more});
  EXPECT_TRUE(isMore(l[0]) && isMore(l[1]));
  l.replaceNewest(1, {plain});
  EXPECT_TRUE(isPlain(l[0]) && isMore(l[1]));
}

TEST_F(EngineTest, SharedLegsAndDuplicates) {
  QELEngineCL& e = engine(open());
  // The three points the two patterns share are above this limit of two, so the limit alone would
  // make them clash.
  e.record().cPointsShared = 2;
  const QELPattern crab = pattern(3, 1, {100, 120, 140, 160, 250});
  const QELPattern deep = pattern(33, 2, {90, 120, 140, 160, 240});
  EXPECT_EQ(e.getSharedLegs(crab, deep), 3);  // A, B, C
  e.addPattern(deep);
  EXPECT_FALSE(e.checkPendingSharedLegs(crab));  // a lower type code meets a higher one
  // Emptied so that the same pair can be tried the other way round, with the Crab stored and the
  // deep one arriving.
  e.getPatternList(QEL_LIST_CONFIRMED)->clear();
  e.addPattern(crab);
  EXPECT_TRUE(e.checkPendingSharedLegs(deep));
  // Twins count as one type while the stored one is active.
  EXPECT_TRUE(e.isADuplicate(deep, 33));
  (*e.getPatternList(QEL_LIST_CONFIRMED))[0].Active = false;
  EXPECT_FALSE(e.isADuplicate(deep, 33));
  EXPECT_TRUE(e.isADuplicate(deep, 3));  // the same type, active or not
  // The stored Crab also spans 100 to 250. Neither the different type and inner points nor the
  // stored pattern being inactive prevents the match.
  QELPattern same = pattern(5, 9, {100, 111, 131, 151, 250});
  EXPECT_TRUE(e.isADuplicate(same, 5));  // same span
  EXPECT_EQ(e.getPatternOffset(same), 0);
  // Shares no span with the stored pattern, so only its ID and type can match; with the ID changed
  // to 2 below, nothing does and the result is -1.
  QELPattern other = pattern(3, 1, {30, 31, 32, 33, 80});
  EXPECT_EQ(e.getPatternOffset(other), 0);  // same ID and type
  other.ID = 2;
  EXPECT_EQ(e.getPatternOffset(other), -1);
  EXPECT_TRUE(e.isInPatterns(1));
  EXPECT_FALSE(e.isInPatterns(2));
  // Points on bar 0 or at price 0 are not compared.
  QELPattern z1 = pattern(1, 1, {0, 0, 5, 6, 7}), z2 = pattern(1, 2, {0, 0, 5, 6, 8});
  // Only B and C count: X and A are on bar 0 in both patterns, and D is on bar 7 in one and 8 in
  // the other.
  EXPECT_EQ(e.getSharedLegs(z1, z2), 2);
}

TEST_F(EngineTest, StoreOfAnExtensionWithoutDerivedTypeStoresNothing) {
  QELEngineCL& e = engine(open());
  for (int i = 0; i < 300; ++i) e.addQuote(100, 111, 89, 100, i);
  const bool ok = e.storePattern(pv(1, 110, 120), pv(-1, 97, 140), pv(1, 105, 160),
                                 pv(-1, 80, 250), 3, 1, true);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(e.confirmedPatterns().empty());
  // The store count goes up for the attempt, although the call fails and the list stays empty.
  EXPECT_EQ(e.getStoreCount(), 1);
}

namespace {
// The order of the list is part of each case, since the passes compare entries by position. The
// active flags are also the expected Drawn flags.
struct HideCase {
  const char* what;
  std::vector<QELPattern> list;  // index 0 first
  bool hideInside, allowExtend;
  int32_t pointsShared;
  std::vector<bool> active;  // after hideAndAdjust
};
}  // namespace

TEST_F(EngineTest, HidingPasses) {
  // The two Gartleys share X, A, B and C and differ only in D, so the bar of D decides which one
  // is later.
  const QELPattern g200 = pattern(4, 1, {100, 120, 140, 160, 200});
  const QELPattern g210 = pattern(4, 2, {100, 120, 140, 160, 210});
  const QELPattern crab = pattern(3, 3, {100, 120, 140, 160, 250});
  // Shares A, B and C with the Crab but covers 95 bars (120 to 215) against the Crab's 150 (100 to
  // 250), which makes it the shorter one.
  const QELPattern fiveO = pattern(8, 4, {0, 120, 140, 160, 180, 200, 215});
  const QELPattern inner = pattern(5, 5, {30, 40, 60, 80, 150});
  const QELPattern big = pattern(2, 6, {20, 25, 45, 65, 200});
  // Lies within both inner (30 to 150) and big (20 to 200), and carries big's ID 6, so only inner
  // can hide it.
  QELPattern innerSameId = pattern(6, 6, {41, 45, 55, 70, 100});
  const HideCase cases[] = {
      {"two Gartleys sharing four points: the later loses", {g200, g210}, false, false, 4,
       {true, false}},
      {"the same, other order", {g210, g200}, false, false, 4, {false, true}},
      {"extension allowed: the earlier loses", {g200, g210}, false, true, 4, {false, true}},
      {"5-0 and Crab sharing three points: the shorter is hidden", {fiveO, crab}, false, false, 2,
       {false, true}},
      {"the same, other order", {crab, fiveO}, false, false, 2, {true, false}},
      {"three shared points allowed", {crab, fiveO}, false, false, 3, {true, true}},
      // The first pattern lies inside the big one and is hidden, but goes on hiding the one
      // inside it, which the big one (same ID) would not hide.
      {"inside: a hidden pattern still hides", {inner, big, innerSameId}, true, false, 4,
       {false, true, false}},
      {"inside switched off", {inner, big, innerSameId}, false, false, 4, {true, true, true}},
  };
  for (const HideCase& c : cases) {
    const int32_t h = open();
    QELEngineCL& e = engine(h);
    e.record().bHideInside = c.hideInside;
    e.record().bAllowExtend = c.allowExtend;
    e.record().cPointsShared = c.pointsShared;
    *e.getPatternList(QEL_LIST_CONFIRMED) = c.list;
    e.hideAndAdjust();
    for (size_t i = 0; i < c.active.size(); ++i) {
      EXPECT_EQ(e.confirmedPatterns()[i].Active, c.active[i]) << c.what << " at " << i;
      // pattern() sets both flags, so a false here was written by the hiding passes.
      EXPECT_EQ(e.confirmedPatterns()[i].Drawn, c.active[i]) << c.what << " at " << i;
    }
    closeEngine(h);
  }
}

// Five patterns on spans that do not overlap, so none can hide another and each must fall to a
// filter of its own.
TEST_F(EngineTest, HidingFiltersBySwitchSpanAndAnchorStrength) {
  QELEngineCL& e = engine(open());
  QELPattern weak = pattern(4, 1, {100, 120, 140, 160, 200});
  // Only the anchor X is weak; the other points keep strength 30.
  weak.X.PStren = 7;
  QELPattern shark = pattern(7, 2, {0, 300, 320, 340, 360, 380});
  // At 400 bars this is too long for the engine's unchanged limits, and the next one, at 20 bars,
  // is too short.
  QELPattern longOne = pattern(5, 3, {500, 520, 600, 700, 900});
  QELPattern shortOne = pattern(6, 4, {1000, 1005, 1010, 1015, 1020});
  QELPattern bear = pattern(2, 5, {1100, 1120, 1140, 1160, 1200});
  // Only the direction changes; the prices keep their bullish shape, so the bearish switch must go
  // by PType.
  bear.PType = -1;
  e.record().showSHARK = false;
  e.record().bDoBearish = false;
  *e.getPatternList(QEL_LIST_CONFIRMED) = {weak, shark, longOne, shortOne, bear};
  e.hideAndAdjust();
  for (const QELPattern& g : e.confirmedPatterns()) EXPECT_FALSE(g.Active) << g.ID;
  EXPECT_FALSE(e.confirmedPatterns()[1].Drawn);
  // Hidden patterns stay hidden when the switch comes back on.
  e.record().showSHARK = true;
  e.hideAndAdjust();
  EXPECT_FALSE(e.confirmedPatterns()[1].Active);
}

TEST_F(EngineTest, ConfirmedAlertForPatternsEndingNearTheNewestBar) {
  struct Case {
    int32_t end, type, dir, alert, result;
  };
  // The newest bar is 250 and the alert reaches two bars either way: 248 and 252 raise it, 247 and
  // 253 do not. Its value is type times direction, so a bearish type 5 gives -5, while the check
  // itself returns just 1 or 0.
  const Case cases[] = {{248, 5, -1, -5, 1}, {247, 5, -1, 0, 0}, {250, 4, 1, 4, 1},
                        {252, 3, 1, 3, 1}, {253, 3, 1, 0, 0}};
  for (const Case& c : cases) {
    const int32_t h = open();
    QELEngineCL& e = engine(h);
    for (int i = 0; i <= 250; ++i) e.addQuote(100, 101, 99, 100, i);
    QELPattern g = pattern(c.type, 1, {100, 120, 140, 160, c.end});
    g.PType = c.dir;
    e.addPattern(g);
    EXPECT_EQ(e.checkConfirmedAlert(), c.result) << c.end;
    EXPECT_EQ(e.getConfirmedAlert(), c.alert) << c.end;
    closeEngine(h);
  }
}

TEST_F(EngineTest, PartialPastItsWindowWaitsAsAnExtension) {
  struct Case {
    const char* what;
    bool shark, fiveO;
    // The level is C less the length of AB: 105 - (110 - 97) = 92. A low of 91 reaches it and 95
    // does not.
    double low;  // the swing low after the window closed; the AB=CD level is 92
    bool extension;
  };
  const Case cases[] = {
      {"level reached", false, false, 91, true},
      {"level not reached", false, false, 95, false},
      {"not reached, Shark shown", true, false, 95, true},
      {"not reached, 5-0 shown", false, true, 95, true},
  };
  for (const Case& c : cases) {
    const int32_t h = open();
    QELEngineCL& e = engine(h);
    for (int i = 0; i < 100; ++i) e.addQuote(100, 111, 89, 100, i);
    e.record().showSHARK = c.shark;
    e.record().show50 = c.fiveO;
    e.pivots().addPivot(1, 110, 10, 30, 0);
    e.pivots().addPivot(-1, 97, 20, 30, 0);
    e.pivots().addPivot(1, 105, 30, 30, 0);
    // Bar 95 is past the partial's MaxX of 90, so this low comes too late to complete it as a
    // plain AB=CD.
    e.pivots().addPivot(-1, c.low, 95, 30, 0);
    QELPattern q = fresh();
    q.Active = true;
    q.PType = 1;
    q.Pattern = 1;
    q.A = e.pivots().getPivot(0);
    q.B = e.pivots().getPivot(1);
    q.C = e.pivots().getPivot(2);
    q.Cbar = 30;
    q.MaxX = 90;
    q.MaxEX = 60;
    q.ID = 0;
    e.addPartial(q);
    // Differs from the partial's own ID 0, so the extension's ID 5 shows that it was drawn from
    // the counter and not copied.
    e.record().nID = 5;
    e.scanForConfirmed(false);
    ASSERT_EQ(e.partialPatterns().size(), c.extension ? 2u : 1u) << c.what;
    // The original is switched off but stays in the list, with the extension added behind it;
    // without an extension it remains active.
    EXPECT_EQ(e.partialPatterns()[0].Active, !c.extension) << c.what;
    if (c.extension) {
      const QELPattern& x = e.partialPatterns()[1];
      EXPECT_TRUE(x.Active && x.isExt && !x.Drawn) << c.what;
      EXPECT_EQ(x.Pattern, 10);
      EXPECT_EQ(x.ID, 5);
      EXPECT_EQ(e.record().nID, 6);
    }
    EXPECT_TRUE(e.confirmedPatterns().empty());
    closeEngine(h);
  }
}
