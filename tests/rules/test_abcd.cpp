// AB=CD tests, the final qualification and the alignment rule.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::pivotAt;
using qelrules::Pt;

namespace {
// Bullish A 110 (bar 100), B 100 (bar 110), C at bar 118 and a swing low D.
void abcd(Market& m, double c, int32_t dBar, double d, double w = 0.01,
          std::vector<Pt> extra = {}) {
  // A, B and C take pivot list positions 0 to 2 and the extra points go in before D, so D is the
  // last pivot: position 3 without extras, 5 with two of them.
  std::vector<Pt> pts = {{100, 110, 1}, {110, 100, -1}, {118, c, 1}};
  pts.insert(pts.end(), extra.begin(), extra.end());
  pts.push_back({dBar, d, -1});
  m.build(pts, dBar + 5, w);
}
}  // namespace

TEST(ABCD, DMustReachB) {
  struct Case { double d; bool want; };
  const Case cases[] = {{100.0, true}, {100.01, false}, {99.0, true}};
  for (const Case& c : cases) {
    Market m;
    abcd(m, 106, 130, c.d);
    const int32_t last = m.engine().pivots().getLen() - 1;
    EXPECT_EQ(m.rules().checkABCDPattern(m.piv(0), m.piv(1), m.piv(2), m.piv(last), m.data()),
              c.want)
        << c.d;
    EXPECT_EQ(m.rules().checkABCDPatternExt(m.piv(0), m.piv(1), m.piv(2), m.piv(last), m.data()),
              c.want)
        << c.d;
  }
}

TEST(ABCD, TimeProportionAndLengthTests) {
  // AB lasts 10 bars: CD may last 5 to 60 bars; the extension only needs 30 bars from A.
  struct Case { int32_t dBar; bool plain, ext; };
  const Case cases[] = {{122, false, false}, {123, true, false}, {130, true, true},
                        {178, true, true},   {179, false, true}};
  for (const Case& c : cases) {
    Market m;
    abcd(m, 106, c.dBar, 99);
    EXPECT_EQ(m.rules().checkABCDPattern(m.piv(0), m.piv(1), m.piv(2), m.piv(3), m.data()),
              c.plain)
        << c.dBar;
    EXPECT_EQ(
        m.rules().checkABCDPatternExt(m.piv(0), m.piv(1), m.piv(2), m.piv(3), m.data()),
        c.ext)
        << c.dBar;
  }
}

TEST(ABCD, NoPivotBetweenCAndDMayPassThem) {
  struct Case { double high, low; bool want; };
  const Case cases[] = {{105, 101, true}, {106, 101, false}, {105, 99, false}};
  for (const Case& c : cases) {
    Market m;
    abcd(m, 106, 135, 99, 0.01, {{122, c.low, -1}, {126, c.high, 1}});
    EXPECT_EQ(m.rules().checkABCDPattern(m.piv(0), m.piv(1), m.piv(2), m.piv(5), m.data()),
              c.want)
        << c.high << " " << c.low;
  }
}

TEST(ABCD, BearishMirror) {
  Market m;
  m.build({{100, 100, -1}, {110, 110, 1}, {118, 104, -1}, {130, 110, 1}}, 135);
  EXPECT_TRUE(m.rules().checkABCDPattern(m.piv(0), m.piv(1), m.piv(2), m.piv(3), m.data()));
  QELPivot shortD = m.piv(3);
  shortD.PValue = 109.99;  // one tick short of B
  EXPECT_FALSE(m.rules().checkABCDPattern(m.piv(0), m.piv(1), m.piv(2), shortD, m.data()));
}

namespace {
// Record for the final checks with A, B and C filled and D left as a fresh pivot; D is passed to
// the check separately. A carries the strength stored with its pivot, 20 by default, which clears
// the anchor minimum.
QELPattern anchor(Market& m, int32_t dBar) {
  QELPattern g = m.pattern(0, 1, 2);
  g.PStart = 100;
  g.PEnd = dBar;
  return g;
}
}  // namespace

TEST(ABCD, FinalTimeSymmetry) {
  // AB 10 bars: CD of 16 bars (1.6) passes, 17 (1.7) fails.
  for (int32_t cd : {16, 17}) {
    Market m;
    abcd(m, 106, 118 + cd, 96, 1.0);
    // strictATRs scales the alignment band. Bars here are at least 2 points high, so 20 ATRs make
    // a band of some 40 points and alignment does not decide the result.
    m.data().strictATRs = 20.0;
    const QELPattern g = anchor(m, 118 + cd);
    EXPECT_EQ(m.rules().checkFinalABCDPattern(g, m.piv(0), m.piv(1), m.piv(2), m.piv(3), m.data()),
              cd == 16)
        << cd;
  }
}

TEST(ABCD, FinalLevels) {
  // A 110, B 100, C 106: the 1:1 level is 96 and the 1.13 level 94.7 (both as computed).
  struct Case { double d; bool want; };
  // The levels are 106 - 10 = 96 and 106 - 10 * 1.13 = 94.7. D may sit exactly on the first but
  // must stay above the second, so 94.71 passes and 94.7 does not.
  const Case cases[] = {{96.0, true}, {96.01, false}, {94.71, true}, {94.7, false}, {94.0, false}};
  for (const Case& c : cases) {
    Market m;
    abcd(m, 106, 130, c.d, 1.0);
    m.data().strictATRs = 20.0;
    const QELPattern g = anchor(m, 130);
    EXPECT_EQ(m.rules().checkFinalABCDPattern(g, m.piv(0), m.piv(1), m.piv(2), m.piv(3), m.data()),
              c.want)
        << c.d;
  }
}

// Starts from a setup that passes and breaks one condition at a time, restoring it before the
// next, so each failure has a single cause.
TEST(ABCD, FinalSwitchesAndAnchor) {
  Market m;
  abcd(m, 106, 130, 96, 1.0);
  m.data().strictATRs = 20.0;
  QELPattern g = anchor(m, 130);
  const QELPivot a = m.piv(0), b = m.piv(1), c = m.piv(2), d = m.piv(3);
  EXPECT_TRUE(m.rules().checkFinalABCDPattern(g, a, b, c, d, m.data()));
  m.data().bDoBullish = false;
  EXPECT_FALSE(m.rules().checkFinalABCDPattern(g, a, b, c, d, m.data()));
  m.data().bDoBullish = true;
  m.data().showABCD = false;
  EXPECT_FALSE(m.rules().checkFinalABCDPattern(g, a, b, c, d, m.data()));
  m.data().showABCD = true;
  g.A.PStren = 7;  // below the 8 bars an anchor needs
  EXPECT_FALSE(m.rules().checkFinalABCDPattern(g, a, b, c, d, m.data()));
  g.A.PStren = 20;
  m.data().cMinPatternLength = 31;  // the span A-D is 30 bars
  EXPECT_FALSE(m.rules().checkFinalABCDPattern(g, a, b, c, d, m.data()));
}

TEST(ABCD, FinalProjectsDNearTheClose) {
  // A 110, B 100, C 105.5: bcab 0.55, projected D = 105.5 - 5.5 * 2.0 = 94.5 at the current bar.
  struct Case { double close; bool want; };
  const Case cases[] = {{95.0, true}, {110.0, false}};
  for (const Case& c : cases) {
    Market m;
    // The last point has type 0: it steers the closing price at bar 130 but stores no pivot, so
    // the list ends at C. With 131 bars, bar 130 is also the current bar.
    m.build({{100, 110, 1}, {110, 100, -1}, {118, 105.5, 1}, {130, c.close, 0}}, 131, 1.0);
    m.data().strictATRs = 20.0;
    ASSERT_EQ(m.data().curBar, 130);
    const QELPattern g = anchor(m, 130);
    // A D with bar -1 stands for a leg that has not completed, which makes the check project D
    // itself. A close of 95 is half a point from the projected 94.5 and passes; 110 is 15.5 away
    // and fails.
    QELPivot blank;
    blank.init();
    blank.PBar = -1;
    EXPECT_EQ(m.rules().checkFinalABCDPattern(g, m.piv(0), m.piv(1), m.piv(2), blank, m.data()),
              c.want)
        << c.close;
  }
}

namespace {
// 450 bars of High 101, Low 99, Close 100: the ATR settles on exactly 2.0.
void flatMarket(Market& m) { m.build({}, 450, 1.0); }
// Its pivots exist only in the record, not in the market's list, and sit at bars 400 to 430 so
// that the ATR has settled by then.
QELPattern storedAbcd(double d) {
  QELPattern g;
  g.init();
  g.PType = 1;
  g.Pattern = QEL_PAT_ABCD;
  g.Active = true;
  g.A = pivotAt(1, 110, 400);
  g.B = pivotAt(-1, 100, 410);
  g.C = pivotAt(1, 106, 418);
  g.D = pivotAt(-1, d, 430);
  return g;
}
}  // namespace

TEST(ABCD, AlignmentWithinTheATRBand) {
  Market m;
  flatMarket(m);
  m.data().strictATRs = 1.5;
  // The limits below are exact only if the ATR is exactly 2.0, so the test stops here otherwise.
  ASSERT_EQ(m.engine().quotes().getATR(430), 2.0);
  // The line from A through the middle of BC (103 at bar 414) is at 95 on bar 430.
  struct Case { double d; bool want; };
  // The line falls 7 points in the 14 bars from 400 to 414, or 0.5 a bar, and so reaches 110 - 15
  // = 95 at bar 430. The band is 1.5 * 2.0 = 3 points each way, with both edges, 92 and 98,
  // included.
  const Case cases[] = {{92.0, true}, {91.99, false}, {98.0, true}, {98.01, false}};
  for (const Case& c : cases) {
    // Built anew for each case because a failing check clears Active in the record it is given.
    QELPattern g = storedAbcd(c.d);
    EXPECT_EQ(m.rules().checkABCDAlignment(g, m.data(), g.A, g.B, g.C, g.D, 1), c.want) << c.d;
    EXPECT_EQ(g.Active, c.want) << c.d;  // a stored active pattern that fails is deactivated
    // An empty record gets the same answer, since the prices and bars come from the pivots passed
    // in.
    QELPattern blank;
    blank.init();
    EXPECT_EQ(m.rules().checkABCDAlignment(blank, m.data(), g.A, g.B, g.C, g.D, 1), c.want);
  }
}

TEST(ABCD, AlignmentLeavesOtherPatternsAlone) {
  Market m;
  flatMarket(m);
  m.data().strictATRs = 1.5;
  // D at 80 is 15 points below the line's 95, far outside the 3-point band.
  QELPattern g = storedAbcd(80.0);
  g.Pattern = QEL_PAT_GARTLEY;
  const QELPattern before = g;
  EXPECT_FALSE(m.rules().checkABCDAlignment(g, m.data(), g.A, g.B, g.C, g.D, 1));
  EXPECT_TRUE(qelrules::samePattern(g, before));
  QELPattern off = storedAbcd(80.0);
  off.Active = false;
  // An inactive AB=CD record is not held to the band: the same far-off D returns true.
  EXPECT_TRUE(m.rules().checkABCDAlignment(off, m.data(), off.A, off.B, off.C, off.D, 1));
  QELPattern blank;
  blank.init();
  EXPECT_FALSE(m.rules().checkABCDAlignment(blank, m.data(), g.A, g.B, g.C, g.D, 10));
  // No ATR yet at the D bar.
  QELPattern early = storedAbcd(95.0);
  // The price of 95 would be on the line at bar 430; moving D to bar 5 takes away the ATR, and
  // without one the check returns false.
  early.D.PBar = 5;
  EXPECT_FALSE(m.rules().checkABCDAlignment(early, m.data(), early.A, early.B, early.C, early.D, 1));
}

TEST(ABCD, ZoneRatios) {
  Market m;
  abcd(m, 106, 130, 96);
  QELPattern g = m.pattern(0, 1, 2, 3);
  m.rules().createABCDZoneRatios(g, m.data());
  EXPECT_EQ(g.ABCD, 96.0);
  // The targets climb back from D towards A: 96 + 14 * 0.382 = 101.348 and 96 + 14 * 0.618 =
  // 104.652. The stop is the 1.13 extension from C, 106 - 11.3 = 94.7.
  EXPECT_DOUBLE_EQ(g.T1, 96 - (96 - 110) * 0.382);
  EXPECT_DOUBLE_EQ(g.T2, 96 - (96 - 110) * 0.618);
  EXPECT_DOUBLE_EQ(g.Stop, 106 + (100 - 110) * 1.13);
  EXPECT_EQ(g.XCDBC, m.rules().getReciprocalAlt(g.A, g.B, g.C, g.D, m.data(), false));
  EXPECT_EQ(g.TerminalBar, 130);
  QELPattern none;
  none.init();
  // A record without a pattern gets no targets; T1 keeps its initial zero.
  m.rules().createABCDZoneRatios(none, m.data());
  EXPECT_EQ(none.T1, 0.0);
}

TEST(ABCD, StoringCountsPatterns) {
  Market m;
  abcd(m, 106, 130, 96, 1.0);
  m.data().strictATRs = 20.0;
  // The anchor's strength is read from the stored A pivot.
  const QELPivot a = m.piv(0), b = m.piv(1), c = m.piv(2), d = m.piv(3);
  // The rule answers; the engine stores and counts what passes.
  ASSERT_TRUE(m.rules().checkABCDPattern(a, b, c, d, m.data()));
  EXPECT_TRUE(m.engine().confirmedPatterns().empty());
  ASSERT_TRUE(m.engine().storeCompletion(a, b, c, d, 7, false));
  EXPECT_EQ(m.data().nPats, 1);
  ASSERT_EQ(m.engine().confirmedPatterns().size(), 1u);
  const QELPattern& p = m.engine().confirmedPatterns()[0];
  EXPECT_EQ(p.Pattern, QEL_PAT_ABCD);
  EXPECT_EQ(p.ID, 7);
  EXPECT_EQ(p.ABCD, 96.0);
  // The same completion again is a duplicate: the store refuses it and nothing is counted.
  EXPECT_TRUE(m.rules().checkABCDPattern(a, b, c, d, m.data()));
  EXPECT_FALSE(m.engine().storeCompletion(a, b, c, d, 7, false));
  EXPECT_EQ(m.data().nPats, 1);
}
