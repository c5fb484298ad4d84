// The pattern-engine exports: handles, result codes, bar intake and the settings arrays.
#include <limits>

#include "tests/engine/engine_fixture.h"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// The first handle can be 0 only if the table holds no open engine when the test starts. Slot 1 is
// still open when slot 0 is freed, so the next open must fill the gap and not append a slot.
TEST_F(EngineTest, HandlesTakeTheLowestEmptySlot) {
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(open(), 1);
  EXPECT_EQ(closeEngine(0), 0);
  EXPECT_EQ(closeEngine(0), 0);  // already closed: still the handle
  EXPECT_EQ(open(), 0);
  EXPECT_EQ(closeEngine(-1), -1);
  EXPECT_EQ(closeEngine(1000000), -1);
}

// The engine in h1 stays open throughout, so that its quote count of 0 at the end shows that a
// refused addQuote did not land in a neighbouring slot.
TEST_F(EngineTest, ClosedSlotFailsWhileBeyondTheTableIsInvalid) {
  const int32_t h0 = open();
  const int32_t h1 = open();
  const int32_t beyond = 1000000;
  ASSERT_EQ(closeEngine(h0), h0);
  const double p[17] = {};
  struct Row {
    const char* what;
    double closed, beyond;  // expected codes on the closed slot and past the table
    double (*call)(int32_t);
  };
  // Converting each result to double lets integer and double exports share one column. The lambdas
  // capture nothing, which is what allows them to be stored as plain function pointers. The two
  // alert getters have codes of their own, -299 and -99, where the other rows use -2 and -1.
  const Row rows[] = {
      {"addQuote", -2, -1, [](int32_t h) { return double(addQuote(h, 1, 2, 0.5, 1, 0)); }},
      {"updateQuote", -2, -1, [](int32_t h) { return double(updateQuote(h, 1, 2, 0.5, 1, 0)); }},
      {"checkForPivot", -2, -1, [](int32_t h) { return double(checkForPivot(h)); }},
      {"setCurrentBar", -2, -1, [](int32_t h) { return double(setCurrentBar(h, 3)); }},
      {"primaryScan", -2, -1, [](int32_t h) { return double(primaryScan(h)); }},
      {"secondaryScan", -2, -1, [](int32_t h) { return double(secondaryScan(h)); }},
      {"getConfirmedAlert", -299, -99, [](int32_t h) { return double(getConfirmedAlert(h)); }},
      {"getPendingAlert", -299, -99, [](int32_t h) { return double(getPendingAlert(h)); }},
      {"getPivotCount", -2, -1, [](int32_t h) { return double(getPivotCount(h)); }},
      {"getQuoteCount", -2, -1, [](int32_t h) { return double(getQuoteCount(h)); }},
      {"getPartialCount", -2, -1, [](int32_t h) { return double(getPartialCount(h)); }},
      {"getConfirmedCount", -2, -1, [](int32_t h) { return double(getConfirmedCount(h)); }},
      {"getPendingCount", -2, -1, [](int32_t h) { return double(getPendingCount(h)); }},
      {"getPotentialCount", -2, -1, [](int32_t h) { return double(getPotentialCount(h)); }},
      {"requestPattern", -2, -1, [](int32_t h) { return double(requestPattern(100, h, 0)); }},
      {"getPrettyBCAB", -2, -1, [](int32_t h) { return getPrettyBCAB(h, 0.5, 0); }},
      {"getPrettyCDBC", -2, -1, [](int32_t h) { return getPrettyCDBC(h, 0.5, 0); }},
      {"getPrettyDEDC", -2, -1, [](int32_t h) { return getPrettyDEDC(h, 1, 1, 1); }},
      {"getPrettyDEDA", -2, -1, [](int32_t h) { return getPrettyDEDA(h, 1, 1, 1); }},
      {"getPrettyBAXA", -2, -1, [](int32_t h) { return getPrettyBAXA(h, 1, 1, 1); }},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.call(h0), r.closed) << r.what;
    EXPECT_EQ(r.call(beyond), r.beyond) << r.what;
    EXPECT_EQ(r.call(-1), r.beyond) << r.what;
  }
  // These two take an array and so do not fit the row signature. One zeroed array of 17 serves
  // both, although the non-boolean settings number just seven.
  EXPECT_EQ(setBooleanParams(h0, p), -2);
  EXPECT_EQ(setBooleanParams(beyond, p), -1);
  EXPECT_EQ(setNonBooleanParams(h0, p), -2);
  EXPECT_EQ(setNonBooleanParams(-1, p), -1);
  // A text result has no room for a code, so failure is an empty string. The pointer itself must
  // be valid, since its first character is read.
  EXPECT_EQ(requestPatternJSON(100, h0, 0)[0], u'\0');
  EXPECT_EQ(requestPatternJSON(100, beyond, 0)[0], u'\0');
  // The closed slot's buffer outlives its engine; an empty buffer reads as -99.
  EXPECT_EQ(requestPatternItem(h0, 3), -99.0);
  EXPECT_EQ(requestPatternItem(beyond, 3), -99.0);
  EXPECT_EQ(getQuoteCount(h1), 0);
}

TEST_F(EngineTest, BarIntakeAndCurrentBar) {
  const int32_t first = open();
  EXPECT_EQ(updateQuote(first, 10, 11, 9, 10.5, 7), 1);  // an empty store takes the bar
  EXPECT_EQ(getQuoteCount(first), 1);
  // The bar was stored with number 7, yet curBar is still 0: updateQuote leaves it alone even when
  // it adds the first bar. Below, addQuote moves it to 57.
  EXPECT_EQ(engine(first).record().curBar, 0);
  const int32_t h = open();
  EXPECT_EQ(addQuote(h, 10, 11, 9, 10.5, 57), 1);
  EXPECT_EQ(engine(h).record().curBar, 57);
  // An update goes to the newest stored bar whatever number it carries: 58 does not match 57, yet
  // the count stays 1 and the high becomes 12.
  EXPECT_EQ(updateQuote(h, 10, 12, 9, 11, 58), 1);
  EXPECT_EQ(engine(h).record().curBar, 57);
  EXPECT_EQ(getQuoteCount(h), 1);
  EXPECT_EQ(engine(h).quotes().getHigh(0), 12.0);
  // Four bars are too few for a pivot of strength 1, whatever their prices.
  for (int i = 0; i < 3; ++i) addQuote(h, 1, 100 - i, 1, 1, 59 + i);
  // The highs are now 12, 100, 99, 98. Bar 1 has the shape of a swing high, yet no pivot is stored
  // for it.
  EXPECT_EQ(checkForPivot(h), -1);
  EXPECT_EQ(getPivotCount(h), 0);
  EXPECT_EQ(secondaryScan(h), -1);  // no partial patterns
  EXPECT_EQ(primaryScan(h), 0);
}

// Reading an alert clears it, so the second read in the same step must give 0. The scans run
// before the reads because the alerts are looked for after every single bar.
TEST_F(EngineTest, AlertsAreReportedOnce) {
  const auto bars = qeltest::loadBars(qeltest::dataFile("aapl_daily_2013.csv"));
  const int32_t h = open();
  int confirmed = 0, pending = 0;
  for (size_t j = 0; j < bars.size(); ++j) {
    feed(h, bars, j, j + 1);
    primaryScan(h);
    secondaryScan(h);
    if (getConfirmedAlert(h) != 0) {
      ++confirmed;
      EXPECT_EQ(getConfirmedAlert(h), 0) << j;
    }
    if (getPendingAlert(h) != 0) {
      ++pending;
      EXPECT_EQ(getPendingAlert(h), 0) << j;
    }
  }
  // Without these two checks the test would pass on a run in which no alert ever came up.
  EXPECT_GT(confirmed, 0);
  EXPECT_GT(pending, 0);
}

TEST_F(EngineTest, NonFinitePricesAreRefusedAndChangeNothing) {
  const auto bars = qeltest::loadBars(qeltest::dataFile("aapl_daily_2013.csv"));
  const int32_t h = open();
  const int32_t other = open();
  feed(h, bars, 0, 60);
  feed(other, bars, 0, 60);
  // Just h is scanned here, so the comparisons at the end also demand that an extra early scan
  // changes neither the next scan's result nor the counts.
  primaryScan(h);
  QELEngineCL& e = engine(h);
  // Copies, not references: the lists inside the engine must later be compared with what they held
  // before the bad bars.
  const TQELQuotes quotes = *e.record().quotes;
  const TQELPivots pivots = *e.record().pivots;
  const double atr = e.quotes().getCurrentATR();
  const int32_t curBar = e.record().curBar;
  const double bad[] = {kNaN, kInf, -kInf};
  // Three bad values in four price fields, each sent through both calls, make 24 refusals. The
  // other three prices stay valid, so the one bad field has to be the cause.
  for (double x : bad) {
    for (int field = 0; field < 4; ++field) {
      double p[4] = {100, 101, 99, 100};
      p[field] = x;
      EXPECT_EQ(addQuote(h, p[0], p[1], p[2], p[3], 60), -1);
      EXPECT_EQ(updateQuote(h, p[0], p[1], p[2], p[3], 61), -1);
    }
  }
  ASSERT_EQ(e.record().quotes->size(), quotes.size());
  for (size_t i = 0; i < quotes.size(); ++i) {
    const QELQuote &a = quotes[i], &b = (*e.record().quotes)[i];
    EXPECT_TRUE(a.High == b.High && a.Low == b.Low && a.Open == b.Open && a.Close == b.Close &&
                a.Bar == b.Bar);
  }
  EXPECT_EQ(e.record().pivots->size(), pivots.size());
  EXPECT_EQ(e.quotes().getCurrentATR(), atr);
  EXPECT_EQ(e.record().curBar, curBar);
  EXPECT_EQ(getQuoteCount(other), 60);
  // Nothing was poisoned: from here both engines go on exactly alike.
  feed(h, bars, 60, 120);
  feed(other, bars, 60, 120);
  // The comparison is exact, and a NaN is unequal even to itself, so a poisoned average would fail
  // here even if both engines had it.
  for (int32_t i = 0; i < 120; ++i) EXPECT_EQ(e.getATR(i), engine(other).getATR(i));
  EXPECT_EQ(primaryScan(h), primaryScan(other));
  EXPECT_EQ(getPivotCount(h), getPivotCount(other));
  EXPECT_EQ(getPartialCount(h), getPartialCount(other));
}

// A high of 0.0 alone would prove little, because the store also answers 0.0 for a position past
// its end. The result 1 and the low of -1.0 show that the bar is there.
TEST_F(EngineTest, ZeroAndNegativePricesAreStored) {
  const int32_t h = open();
  EXPECT_EQ(addQuote(h, 0.0, 0.0, -1.0, -0.5, 0), 1);
  EXPECT_EQ(engine(h).quotes().getLow(0), -1.0);
  EXPECT_EQ(engine(h).quotes().getHigh(0), 0.0);
}

// An element counts as true when it equals 1, not when it is merely non-zero: 0.9999, 2.0 and NaN
// all turn their flag off.
TEST_F(EngineTest, BooleanParamsAreTrueOnlyAtOne) {
  const int32_t h = open();
  double p[17];
  for (double& x : p) x = 1.0;
  p[0] = 0.9999;
  p[1] = 2.0;
  p[2] = kNaN;
  p[13] = 1.0;
  ASSERT_EQ(setBooleanParams(h, p), 1);
  const QELEngineRecord& d = engine(h).record();
  // These three flags start out true and bNonePastAC starts out false, so the values seen here
  // must come from the array.
  EXPECT_FALSE(d.bDoBullish);
  EXPECT_FALSE(d.bDoBearish);
  EXPECT_FALSE(d.bShowPotential);
  EXPECT_TRUE(d.bShowPending);
  EXPECT_TRUE(d.bNonePastAC);
  EXPECT_TRUE(d.showALTBAT);
  // A null array on an open engine gives the same -2 as a closed slot.
  EXPECT_EQ(setBooleanParams(h, nullptr), -2);
}

namespace {
// The seven settings in array order, with the values a fresh engine has. A test that changes one
// element can therefore put the result down to that element; keep this in step with
// FreshEngineHasTheDefaults.
struct Defaults {
  double v[7] = {3, 1.5, 3, 2000, 2, 30, 300};
};
}  // namespace

// Integers round half to even and are then clamped, so 2.5 gives 2, 1.5 gives 2, and 7.6 becomes 8
// and then 3. A maximum pattern length that wraps to 7 lies below the minimum of 30, so the two
// swap and the maximum reads 30. The leg maximum of 7 stays, being above its minimum of 3.
TEST_F(EngineTest, NonBooleanParamsConvertClampAndSwap) {
  struct Case {
    int element;
    double value;
    // Exactly one of the two member pointers is set in each case; it selects whether an integer or
    // a double setting is read back.
    int32_t QELEngineRecord::*field;
    double QELEngineRecord::*dfield;
    double expected;
  };
  const Case cases[] = {
      {0, 0.0, &QELEngineRecord::cPotentialLogic, nullptr, 1},
      {0, 7.6, &QELEngineRecord::cPotentialLogic, nullptr, 3},
      {0, 2.5, &QELEngineRecord::cPotentialLogic, nullptr, 2},
      {0, 1.5, &QELEngineRecord::cPotentialLogic, nullptr, 2},
      {1, 0.01, nullptr, &QELEngineRecord::strictATRs, 0.1},
      {1, 25.0, nullptr, &QELEngineRecord::strictATRs, 20.0},
      {1, 2.75, nullptr, &QELEngineRecord::strictATRs, 2.75},
      {1, kInf, nullptr, &QELEngineRecord::strictATRs, 20.0},
      {1, -kInf, nullptr, &QELEngineRecord::strictATRs, 0.1},
      {4, -3, &QELEngineRecord::cPointsShared, nullptr, 0},
      {4, 4.5, &QELEngineRecord::cPointsShared, nullptr, 4},
      {4, 3.5, &QELEngineRecord::cPointsShared, nullptr, 4},
      // Beyond 32 bits the low 32 bits are kept: 2^32 + 7 -> 7.
      {6, 4294967303.0, &QELEngineRecord::cMaxPatternLength, nullptr, 30},
      {3, 4294967303.0, &QELEngineRecord::cMaxLegLength, nullptr, 7},
      {2, -4294967297.0, &QELEngineRecord::cMinLegLength, nullptr, -1},
  };
  for (const Case& c : cases) {
    // A new engine for each case keeps a swap or clamp from one case out of the next.
    const int32_t h = open();
    Defaults d;
    d.v[c.element] = c.value;
    ASSERT_EQ(setNonBooleanParams(h, d.v), 1) << c.element << " " << c.value;
    const QELEngineRecord& r = engine(h).record();
    const double got = c.field ? double(r.*c.field) : r.*c.dfield;
    EXPECT_EQ(got, c.expected) << c.element << " " << c.value;
    closeEngine(h);
  }
}

// With 400 and 100, the minimum 400 first meets the old maximum 300 and they swap to 300 and 400.
// Then the maximum becomes 100 and they swap again, to 100 and 300. The 400 is lost; one swap at
// the end would have given 100 and 400.
TEST_F(EngineTest, SwapRunsAfterEveryElement) {
  const int32_t h = open();
  Defaults d;
  d.v[5] = 400;
  d.v[6] = 100;
  ASSERT_EQ(setNonBooleanParams(h, d.v), 1);
  EXPECT_EQ(engine(h).record().cMinPatternLength, 100);
  EXPECT_EQ(engine(h).record().cMaxPatternLength, 300);
  // The leg limits are still 3 and 2000 from the first call. 5000 swaps to 2000 and 5000, then
  // 1000 replaces the 5000 and swaps to 1000 and 2000.
  Defaults e;
  e.v[2] = 5000;
  e.v[3] = 1000;
  ASSERT_EQ(setNonBooleanParams(h, e.v), 1);
  EXPECT_EQ(engine(h).record().cMinLegLength, 1000);
  EXPECT_EQ(engine(h).record().cMaxLegLength, 2000);
}

// Elements are applied in order and nothing is rolled back on failure. An infinity fails for the
// integer element 4, while element 1 clamps it. 1e19 lies outside the signed 64-bit range and
// fails, whereas values just past 32 bits wrap.
TEST_F(EngineTest, UnconvertibleElementFailsKeepingEarlierOnes) {
  struct Case {
    int at;
    double x;
  };
  const Case cases[] = {{1, kNaN}, {4, kNaN}, {4, 1e19}, {4, -1e19}, {4, kInf}, {4, -kInf}};
  for (const Case& c : cases) {
    const int32_t h = open();
    double v[7] = {2, 3.0, 10, 500, 1, 40, 200};
    v[c.at] = c.x;
    EXPECT_EQ(setNonBooleanParams(h, v), -2) << c.at << " " << c.x;
    const QELEngineRecord& r = engine(h).record();
    EXPECT_EQ(r.cPotentialLogic, 2);
    if (c.at == 4) {
      EXPECT_EQ(r.strictATRs, 3.0);
      EXPECT_EQ(r.cMaxLegLength, 500);
      EXPECT_EQ(r.cPointsShared, 2);  // the failing element and those after it keep defaults
      EXPECT_EQ(r.cMinPatternLength, 30);
    } else {
      EXPECT_EQ(r.strictATRs, 1.5);
      EXPECT_EQ(r.cMinLegLength, 3);
    }
    closeEngine(h);
  }
}

TEST_F(EngineTest, FreshEngineHasTheDefaults) {
  const QELEngineRecord& d = engine(open()).record();
  EXPECT_TRUE(d.bDoBullish && d.bDoBearish && d.bShowPotential && d.bShowPending && d.showABCD &&
              d.showBUT && d.showCRAB && d.showGART && d.showBAT && d.show50 && d.showSHARK &&
              d.bHideInside && d.strictABCD && d.showDEEPCRAB && d.showALTBAT);
  EXPECT_FALSE(d.bNonePastAC || d.bNonePastBD || d.bAllowExtend || d.cBCABDoRange);
  EXPECT_EQ(d.cPotentialLogic, 3);
  EXPECT_EQ(d.strictATRs, 1.5);
  EXPECT_EQ(d.cMinLegLength, 3);
  EXPECT_EQ(d.cMaxLegLength, 2000);
  EXPECT_EQ(d.cPointsShared, 2);
  EXPECT_EQ(d.cMinPatternLength, 30);
  EXPECT_EQ(d.cMaxPatternLength, 300);
  EXPECT_EQ(d.cPivStrength, 1);
  EXPECT_EQ(d.cOStren, 8);
  EXPECT_EQ(d.cTolerance, 1.0);
  EXPECT_EQ(d.cCDABMinExtension, 0.5);
  EXPECT_EQ(d.cCDABMaxExtension, 6.0);
  EXPECT_EQ(d.cUpdateType, 2);
  EXPECT_TRUE(d.bPivotAfter);
  // Just the lengths of these two arrays are pinned here, not their contents.
  EXPECT_EQ(d.aRecipArray.size(), 7u);
  EXPECT_EQ(d.MWRatios.size(), 7u);
}

// Settings at their extremes and bar numbers that do not match the store still give codes.
TEST_F(EngineTest, AbsurdSettingsAndBarNumbersAreSafe) {
  const auto bars = qeltest::loadBars(qeltest::dataFile("aapl_daily_2013.csv"));
  // The second row passes minimums above their maximums, so the swap has to sort them; the third
  // leaves every length limit at 0.
  const double settings[][7] = {
      {3, 20, -5, 2147483647.0, 4, -100, 2147483647.0},
      {1, 0.1, 2147483647.0, -2147483648.0, 0, 2147483647.0, -2147483648.0},
      {2, 1.5, 0, 0, 0, 0, 0},
  };
  // The offsets give bar numbers that match the store, are one too high, are all negative (-1000
  // to -801), or lie far past its end.
  const int32_t barOffsets[] = {0, 1, -1000, 1 << 30};
  for (const auto& s : settings) {
    for (int32_t off : barOffsets) {
      const int32_t h = open();
      ASSERT_EQ(setNonBooleanParams(h, s), 1);
      for (size_t j = 0; j < 200; ++j) {
        if (j > 0) checkForPivot(h);
        // The sum is formed in unsigned arithmetic, where wrapping is defined. For j = 5 and an
        // offset of -1000 it comes out as -995.
        const int32_t bar = static_cast<int32_t>(static_cast<uint32_t>(j) + static_cast<uint32_t>(off));
        ASSERT_EQ(addQuote(h, bars[j].open, bars[j].high, bars[j].low, bars[j].close, bar), 1);
        // Scans run on bars 19, 39 and so on up to 179, then on each bar from 181 to 199.
        if (j % 20 == 19 || j > 180) {
          EXPECT_GE(primaryScan(h), 0);
          const int32_t r = secondaryScan(h);
          EXPECT_TRUE(r == -1 || r == 0 || r == 10 || r == 20) << r;
          // Widening the newest bar and scanning again covers a bar that changes after its first
          // scan.
          updateQuote(h, bars[j].open, bars[j].high * 1.01, bars[j].low * 0.99, bars[j].close, bar);
          secondaryScan(h);
        }
      }
      // Each index below the confirmed count must be readable in both forms. The loop may run zero
      // times, as no minimum count is required here.
      for (int32_t i = 0; i < getConfirmedCount(h); ++i) {
        EXPECT_EQ(requestPattern(100, h, i), 57);
        EXPECT_NE(requestPatternJSON(100, h, i)[0], u'\0');
      }
      closeEngine(h);
    }
  }
}
