// Swing pivots: detection, strength, anchor strength and range queries.
#include <cmath>
#include <random>
#include <set>
#include <utility>

#include "tests/engine/engine_fixture.h"

namespace {

// Bars are numbered by position, so a pivot's PBar can be used as an index. Open and close are set
// to the low. No pivot check runs here, so callers that want stored pivots must call checkForPivot
// themselves, and lows must be at least as long as highs.
QELEngineCL* fill(int32_t h, const std::vector<double>& highs, const std::vector<double>& lows) {
  for (size_t i = 0; i < highs.size(); ++i)
    addQuote(h, lows[i], highs[i], lows[i], lows[i], static_cast<int32_t>(i));
  return qel::engineAt(h);
}

}  // namespace

// The bar tested is the second newest, since it needs a successor to compare with. A run of equal
// highs therefore gives one pivot, on its last bar: bar 3 fails because 2 is not above 2, and bar
// 4 passes with 2 >= 2 and 2 > 1.
TEST_F(EngineTest, PivotNeedsToBeatTheNextBarAndMayEqualThePrevious) {
  const int32_t h = open();
  const std::vector<double> highs = {1, 1, 1, 2, 2, 1, 1};
  const std::vector<double> lows(7, 0.5);
  for (int i = 0; i < 5; ++i) addQuote(h, 0.5, highs[i], lows[i], 0.5, i);
  EXPECT_EQ(checkForPivot(h), -1);  // bar 3: bar 4 equals it
  addQuote(h, 0.5, highs[5], lows[5], 0.5, 5);
  EXPECT_EQ(checkForPivot(h), 1);  // bar 4: equal to the bar before, above the bar after
  ASSERT_EQ(getPivotCount(h), 1);
  const QELPivot p = engine(h).pivots().getPivot(0);
  EXPECT_EQ(p.PType, 1);
  EXPECT_EQ(p.PBar, 4);
  EXPECT_EQ(p.PValue, 2.0);
  EXPECT_EQ(p.PX, 0);
  EXPECT_EQ(p.PStren, -1);  // both directions on: measured later
}

// One call can store two pivots and still returns 1, so the result is a flag and not a count.
TEST_F(EngineTest, OutsideBarGivesHighThenLow) {
  const int32_t h = open();
  fill(h, {5, 5, 5, 9, 5}, {4, 4, 4, 1, 4});
  EXPECT_EQ(checkForPivot(h), 1);
  ASSERT_EQ(getPivotCount(h), 2);
  const QELPivot a = engine(h).pivots().getPivot(0), b = engine(h).pivots().getPivot(1);
  EXPECT_EQ(a.PType, 1);
  EXPECT_EQ(b.PType, -1);
  EXPECT_EQ(a.PBar, 3);
  EXPECT_EQ(b.PBar, 3);
  EXPECT_EQ(a.PX, 0);
  EXPECT_EQ(b.PX, 1);
}

TEST_F(EngineTest, OneDirectionOffMeasuresStrengthAtOnce) {
  const int32_t h = open();
  double p[17];
  for (double& x : p) x = 1.0;
  p[1] = 0.0;  // no bearish patterns
  // The setting must be in place before checkForPivot, which decides there whether to measure the
  // strength or leave it at -1.
  setBooleanParams(h, p);
  fill(h, {3, 2, 1, 9, 5}, {1, 1, 0.5, 1, 1});
  checkForPivot(h);
  ASSERT_GE(getPivotCount(h), 1);
  EXPECT_EQ(engine(h).pivots().getPivot(0).PStren, 2);  // above bars 2 and 1; bar 0 never examined
}

// Of 9, 10 and 8, the bars 9 and 8 lie below the pivot's 10 and give a strength of 2. The equal
// bar neither counts nor ends the walk; the 11 ends it.
TEST_F(EngineTest, StrengthCountsDominatedBarsUntilAHigherOne) {
  const int32_t h = open();
  // Newest first before the pivot: 9, 10, 8, 11.
  QELEngineCL* e = fill(h, {5, 11, 8, 10, 9, 10}, std::vector<double>(6, 1));
  // The pivot is built by hand because bar 5 is the newest and has no next bar that could confirm
  // it.
  QELPivot piv;
  piv.PType = 1;
  piv.PValue = 10;
  piv.PBar = 5;
  EXPECT_EQ(e->pivots().getStren(0, piv, e->record()), 2);
  e->record().bPivotAfter = false;  // starts two bars back: 10, 8, then 11 stops
  EXPECT_EQ(e->pivots().getStren(0, piv, e->record()), 1);
  e->record().bPivotAfter = true;
  // A measured strength below the requirement is not measured again.
  piv.PStren = -1;
  // A PStren of -1 means not yet measured. The call measures 2 and writes it back into piv, but 2
  // is below the default cOStren of 8.
  EXPECT_FALSE(e->pivots().checkStren(0, piv, e->record()));
  EXPECT_EQ(piv.PStren, 2);
  e->record().cOStren = 2;
  EXPECT_TRUE(e->pivots().checkStren(0, piv, e->record()));
  // A requirement of 0 passes without measuring, which is why PStren is still -1 afterwards.
  e->record().cOStren = 0;
  piv.PStren = -1;
  EXPECT_TRUE(e->pivots().checkStren(0, piv, e->record()));
  EXPECT_EQ(piv.PStren, -1);
}

// There are 199 lower bars before the pivot, so without the cap the count would run far past 59.
// The second half checks the same limit for a low.
TEST_F(EngineTest, StrengthWalkIsCappedAtFiftyNineBars) {
  const int32_t h = open();
  std::vector<double> highs(200, 1.0);
  highs[199] = 2.0;
  QELEngineCL* e = fill(h, highs, std::vector<double>(200, 0.5));
  QELPivot piv;
  piv.PType = 1;
  piv.PValue = 2.0;
  piv.PBar = 199;
  EXPECT_EQ(e->pivots().getStren(0, piv, e->record()), 59);
  piv.PType = -1;
  piv.PValue = 0.1;
  EXPECT_EQ(e->pivots().getStren(0, piv, e->record()), 59);
}

// The rows show the needed strength rising with PEnd - PStart: 8 for 100 bars, 20 for 400 and 25
// for 900. With a start of 0, 8 is enough even over 1000 bars. A stren other than -99 replaces the
// anchor's own, so 19 fails although the anchor has 30. Types 8 and 10 pass with an unmeasured
// anchor, and the unknown type 44 fails.
TEST_F(EngineTest, AnchorStrengthGrowsWithPatternLength) {
  QELEngineCL& e = engine(open());
  struct Case {
    int32_t type, start, end, anchorStren, stren;
    bool pass;
  };
  const Case cases[] = {
      {4, 100, 500, 19, -99, false}, {4, 100, 500, 20, -99, true},
      {4, 100, 200, 8, -99, true},   {4, 100, 200, 7, -99, false},
      {4, 100, 1000, 24, -99, false}, {4, 100, 1000, 25, -99, true},
      {4, 0, 1000, 8, -99, true},    {4, 100, 500, -1, 20, true},
      {4, 100, 500, 30, 19, false},  {1, 100, 500, 20, -99, true},
      {7, 100, 500, 19, -99, false}, {8, 100, 500, -1, -99, true},
      {10, 100, 500, -1, -99, true}, {44, 100, 500, -1, -99, false},
  };
  // The point that is not the anchor gets 99, so a check that read the wrong one would pass rows
  // that must fail.
  for (const Case& c : cases) {
    QELPattern g;
    g.Pattern = c.type;
    g.PStart = c.start;
    g.PEnd = c.end;
    // The anchor is A for AB=CD and Shark, X for the XABCD types.
    (c.type == 1 || c.type == 7 ? g.A : g.X).PStren = c.anchorStren;
    (c.type == 1 || c.type == 7 ? g.X : g.A).PStren = 99;
    EXPECT_EQ(e.pivots().checkPivotStrength(g, c.stren), c.pass)
        << c.type << " " << c.start << "-" << c.end << " " << c.anchorStren << " " << c.stren;
  }
}

TEST_F(EngineTest, PivotRangeQueries) {
  QELEngineCL& e = engine(open());
  QELPivotsCL& pv = e.pivots();
  pv.addPivot(1, 10, 5, -1, 99);
  pv.addPivot(-1, 4, 8, -1, 99);
  pv.addPivot(1, 12, 11, -1, 99);
  pv.addPivot(-1, 3, 11, -1, 99);
  pv.addPivot(1, 12, 15, -1, 99);
  // PX is the position in the list; the 99 passed last does not end up there.
  EXPECT_EQ(pv.getPivot(3).PX, 3);
  // Both ends of a position range are exclusive, so nothing lies between 3 and 4 and the starting
  // extremes come back.
  EXPECT_EQ(pv.findLowest(3, 4), 99999999.99);
  EXPECT_EQ(pv.findHighest(3, 4), -9999999.99);
  EXPECT_EQ(pv.findLowest(0, 3), 4.0);  // positions 1 and 2
  EXPECT_EQ(pv.findLowest(0, 0), 3.0);  // pend 0: to the end
  EXPECT_EQ(pv.findHighest(-1, 99), 12.0);
  // These two queries go by bar number with both ends included, and look at one pivot type each.
  const QELPivot hi = pv.getHighestPivot(5, 20);
  EXPECT_EQ(hi.PBar, 11);  // first of the equal highs
  const QELPivot lo = pv.getLowestPivot(0, 10);
  EXPECT_EQ(lo.PBar, 8);
  // Bars 12 to 20 hold just a high, so the search for a low returns a zeroed pivot.
  const QELPivot none = pv.getLowestPivot(12, 20);
  EXPECT_EQ(none.PValue, 0.0);
  EXPECT_EQ(none.PStren, 0);
  EXPECT_EQ(none.PX, 0);
}

// Range queries against the plain left-to-right scans over lists that grow between queries,
// with many ties (signed zeros among them, where the first one found must win) and with bars
// in order or not.
TEST_F(EngineTest, PivotRangeQueriesMatchPlainScans) {
  // A fixed seed makes a failing sequence repeat on the next run.
  std::mt19937 rng(7);
  for (const bool ordered : {true, false}) {
    QELEngineCL& e = engine(open());
    QELPivotsCL& pv = e.pivots();
    std::vector<QELPivot> plain;
    int32_t bar = 0;
    const double values[] = {0.0, -0.0, 1.0, 2.0, 2.0, 3.5, -1.0};
    for (int step = 0; step < 600; ++step) {
      const int32_t type = step % 2 == 0 ? 1 : -1;
      const double v = values[rng() % 7];
      // Ordered bars advance by 0 to 2, so neighbours may share a bar; unordered ones jump
      // anywhere from 0 to 399.
      bar = ordered ? bar + static_cast<int32_t>(rng() % 3) : static_cast<int32_t>(rng() % 400);
      pv.addPivot(type, v, bar, -1, 0);
      plain.push_back(pv.getPivot(static_cast<int32_t>(plain.size())));
      const int32_t n = static_cast<int32_t>(plain.size());
      for (int q = 0; q < 8; ++q) {
        // The bounds run slightly past both ends of the list, from -2 to n for a and from -1 to n
        // + 1 for b, to reach the open-ended and empty cases.
        const int32_t a = static_cast<int32_t>(rng() % (n + 3)) - 2;
        const int32_t b = static_cast<int32_t>(rng() % (n + 3)) - 1;
        double lo = 99999999.99, hi = -9999999.99;
        const int32_t end = (b <= 0 || b >= n) ? n : b;
        for (int32_t i = std::max(a + 1, 0); i < end; ++i) {
          if (plain[i].PValue < lo) lo = plain[i].PValue;
          if (plain[i].PValue > hi) hi = plain[i].PValue;
        }
        const double gotLo = pv.findLowest(a, b), gotHi = pv.findHighest(a, b);
        // 0.0 == -0.0 is true, so the sign bit is what shows which of two tied zeros was returned.
        ASSERT_EQ(std::signbit(gotLo), std::signbit(lo)) << a << " " << b;
        ASSERT_EQ(gotLo, lo) << a << " " << b;
        ASSERT_EQ(std::signbit(gotHi), std::signbit(hi)) << a << " " << b;
        ASSERT_EQ(gotHi, hi) << a << " " << b;

        const int32_t from = static_cast<int32_t>(rng() % 420) - 10;
        // The end may lie up to 5 bars before the start, which gives an empty range.
        const int32_t to = from + static_cast<int32_t>(rng() % 60) - 5;
        QELPivot best{};
        bool have = false;
        for (const QELPivot& p : plain) {
          if (p.PType == 1 && p.PBar >= from && p.PBar <= to && (!have || p.PValue > best.PValue)) {
            best = p;
            have = true;
          }
          // The scan stops at the first pivot of either type past the end bar. With unordered
          // bars, later pivots inside the range are therefore not seen, and the query must agree
          // with that.
          if (p.PBar > to) break;
        }
        const QELPivot got = pv.getHighestPivot(from, to);
        ASSERT_EQ(got.PX, best.PX) << from << " " << to;
        ASSERT_EQ(got.PBar, best.PBar) << from << " " << to;
        ASSERT_EQ(got.PValue, best.PValue) << from << " " << to;
      }
    }
  }
}

// Stretches longer than the range tables' top runs (thousands of pivots) are read run by run:
// still the plain scan's answer, the first of equal values (signed zeros) winning.
TEST_F(EngineTest, LongPivotRangeQueriesMatchPlainScans) {
  std::mt19937 rng(11);
  QELPivotsCL& pv = engine(open()).pivots();
  std::vector<double> plain;
  for (int32_t k = 0; k < 12000; ++k) {
    // Mostly zeros of either sign, so that the first of them decides; rare extremes anywhere.
    const uint32_t r = rng() % 5000;
    const double v = r == 0 ? 1.0 : r == 1 ? -1.0 : r % 2 == 0 ? 0.0 : -0.0;
    pv.addPivot(k % 2 == 0 ? 1 : -1, v, k, -1, k);
    plain.push_back(v);
  }
  const int32_t n = static_cast<int32_t>(plain.size());
  for (int q = 0; q < 300; ++q) {
    const int32_t a = static_cast<int32_t>(rng() % 4000) - 2;
    const int32_t b = q % 10 == 0 ? 0 : a + 2000 + static_cast<int32_t>(rng() % 9000);
    double lo = 99999999.99, hi = -9999999.99;
    const int32_t end = (b <= 0 || b >= n) ? n : b;
    for (int32_t i = std::max(a + 1, 0); i < end; ++i) {
      if (plain[i] < lo) lo = plain[i];
      if (plain[i] > hi) hi = plain[i];
    }
    const double gotLo = pv.findLowest(a, b), gotHi = pv.findHighest(a, b);
    ASSERT_EQ(std::signbit(gotLo), std::signbit(lo)) << a << " " << b;
    ASSERT_EQ(gotLo, lo) << a << " " << b;
    ASSERT_EQ(std::signbit(gotHi), std::signbit(hi)) << a << " " << b;
    ASSERT_EQ(gotHi, hi) << a << " " << b;
  }
}

// Every series fed as the chart study feeds an engine: each stored pivot is a true strength-1
// swing, none is stored twice, and no bar that the engine tested and that is a swing is missed.
TEST_F(EngineTest, RealDataPivotsAreExactlyTheSwings) {
  for (const std::string& name : qeltest::allSeries()) {
    const auto bars = qeltest::loadBars(qeltest::dataFile(name));
    const int32_t h = open();
    feed(h, bars, 0, bars.size());
    ASSERT_EQ(getQuoteCount(h), static_cast<int32_t>(bars.size())) << name;
    const TQELQuotes& q = *engine(h).record().quotes;
    const TQELPivots& pv = *engine(h).record().pivots;
    std::set<std::pair<int32_t, int32_t>> seen;
    int32_t lastBar = -1;
    for (size_t i = 0; i < pv.size(); ++i) {
      const QELPivot& p = pv[i];
      ASSERT_EQ(p.PX, static_cast<int32_t>(i));
      ASSERT_TRUE(p.PBar >= 1 && static_cast<size_t>(p.PBar) + 1 < q.size()) << name;
      // Equal bars are allowed because an outside bar stores a high and a low.
      ASSERT_GE(p.PBar, lastBar);
      lastBar = p.PBar;
      ASSERT_TRUE(seen.insert({p.PBar, p.PType}).second) << name << " twice at " << p.PBar;
      const QELQuote &prev = q[p.PBar - 1], &cur = q[p.PBar], &next = q[p.PBar + 1];
      if (p.PType == 1) {
        ASSERT_EQ(p.PValue, cur.High);
        ASSERT_TRUE(cur.High >= prev.High && cur.High > next.High) << name << " " << p.PBar;
      } else {
        ASSERT_EQ(p.PType, -1);
        ASSERT_EQ(p.PValue, cur.Low);
        ASSERT_TRUE(cur.Low <= prev.Low && cur.Low < next.Low) << name << " " << p.PBar;
      }
    }
    // Bars 3 .. n-3 are tested (the newest two have no test yet).
    size_t swings = 0;
    // Writing b + 3 <= size avoids the unsigned wrap that size - 3 would have on a very short
    // series.
    for (size_t b = 3; b + 3 <= q.size(); ++b) {
      if (q[b].High >= q[b - 1].High && q[b].High > q[b + 1].High) {
        ++swings;
        EXPECT_TRUE(seen.count({static_cast<int32_t>(b), 1})) << name << " high " << b;
      }
      if (q[b].Low <= q[b - 1].Low && q[b].Low < q[b + 1].Low) {
        ++swings;
        EXPECT_TRUE(seen.count({static_cast<int32_t>(b), -1})) << name << " low " << b;
      }
    }
    // Every swing counted was looked up in seen, so equal totals also rule out pivots outside the
    // tested bars.
    EXPECT_EQ(swings, pv.size()) << name;
    EXPECT_GT(pv.size(), bars.size() / 10) << name;
    closeEngine(h);
  }
}
