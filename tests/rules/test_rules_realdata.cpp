// Every pattern the scans build from real bars honours the windows of its type.
#include <cstdio>
#include <map>

#include "tests/rules/rulesFixture.h"
#include "tests/support/testdata.h"

namespace {

// Feeds recorded bars to an engine one at a time, scanning after each, and then checks the
// patterns it found against prices recomputed from their own points. Potential patterns are copied
// after every bar, while confirmed ones are read once at the end. Each confirmed pattern first
// passes the check of point order and then the window check for its type, with the ratio rows
// supplying the XABCD limits.
struct Replay {
  std::unique_ptr<QELEngineCL> eng = std::make_unique<QELEngineCL>();
  std::vector<QELPattern> potentials;  // every potential pattern seen on any bar

  void run(const std::vector<qeltest::Bar>& bars, size_t last) {
    // The comparison comes first because the sizes are unsigned: 600 - 1000 would wrap to a huge
    // index instead of starting at 0.
    const size_t first = bars.size() > last ? bars.size() - last : 0;
    const int32_t s = eng->getPivStren();
    for (size_t k = first; k < bars.size(); ++k) {
      const int32_t j = static_cast<int32_t>(k - first);
      // Runs before the new quote is added, so it sees bars up to j - 1 only; bar 0 has nothing
      // before it.
      if (j > 0) eng->checkForPivot(1, s, 1, 2 * s + 1);
      const qeltest::Bar& b = bars[k];
      ASSERT_TRUE(eng->addQuote(b.open, b.high, b.low, b.close, j));
      eng->setCurrentBar(j);
      eng->primaryScan();
      eng->secondaryScan();
      // A pattern that stays listed over several bars is stored once for each of them.
      for (const QELPattern& p : eng->potentialPatterns()) potentials.push_back(p);
    }
  }
};

// Both ends count as inside, and lo must not exceed hi, so callers sort price edges first. A NaN
// ratio fails both comparisons and is reported.
bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }

// The stored points of a pattern must lie in time order and on stored pivots.
void checkPoints(const QELPattern& p, int32_t nBars) {
  std::vector<const QELPivot*> pts;
  // A price of 0 marks an absent X; the sequence then starts at A.
  if (p.X.PValue != 0.0) pts.push_back(&p.X);
  pts.insert(pts.end(), {&p.A, &p.B, &p.C, &p.D});
  // The Shark completes at E and the 5-0 at F, so the last entry is the completion point for each
  // type.
  if (p.Pattern == QEL_PAT_SHARK || p.Pattern == QEL_PAT_FIVEO) pts.push_back(&p.E);
  if (p.Pattern == QEL_PAT_FIVEO) pts.push_back(&p.F);
  for (size_t i = 1; i < pts.size(); ++i) {
    EXPECT_LT(pts[i - 1]->PBar, pts[i]->PBar) << "type " << p.Pattern;
    EXPECT_EQ(pts[i - 1]->PType, -pts[i]->PType) << "type " << p.Pattern;
  }
  EXPECT_LT(pts.back()->PBar, nBars);
  // The completion point is a low for a bullish pattern and a high for a bearish one.
  EXPECT_EQ(pts.back()->PType, -p.PType) << "type " << p.Pattern;
}

void checkXabcd(QELPatternsCL& rules, const QELEngineRecord& data, const QELPattern& p) {
  const MWRatio R = rules.getMWRatios(p.Pattern, data);
  ASSERT_GT(R.ID, 0);
  const double X = p.X.PValue, A = p.A.PValue, B = p.B.PValue, C = p.C.PValue, D = p.D.PValue;
  // Both differences change sign with the direction, so one formula serves both: X 110, A 90, B
  // 102.36 gives 12.36 / 20 = 0.618, and so does the mirror X 90, A 110, B 97.64.
  EXPECT_TRUE(in((B - A) / (X - A), R.BMin, R.BMax)) << R.Name;
  EXPECT_TRUE(in((D - A) / (X - A), R.AXMin, R.AXMax)) << R.Name;
  EXPECT_TRUE(in((D - C) / (B - C), R.BCMin, R.BCMax)) << R.Name;
  // B - A is negative for a bullish pattern, which puts the larger multiple at the lower price;
  // hence the min and max.
  const double ab1 = C + (B - A) * R.ABMin, ab2 = C + (B - A) * R.ABMax;
  EXPECT_TRUE(in(D, std::min(ab1, ab2), std::max(ab1, ab2))) << R.Name;
  // With BearXAbove set, D must stop short of X or touch it; otherwise it must reach X or pass it.
  if (R.BearXAbove) {
    EXPECT_TRUE(p.PType == 1 ? X <= D : X >= D) << R.Name;
  } else {
    EXPECT_TRUE(p.PType == 1 ? D <= X : D >= X) << R.Name;
  }
  // Targets between D and A, the stop beyond D.
  EXPECT_TRUE(in(p.T1, std::min(A, D), std::max(A, D)));
  EXPECT_TRUE(in(p.T2, std::min(A, D), std::max(A, D)));
  EXPECT_TRUE(p.PType == 1 ? p.Stop < D || R.BearXAbove : p.Stop > D || R.BearXAbove);
  // Bar 0 means no bar reached the level, and the price left at 0 would fail the bearish
  // comparison.
  if (p.TerminalBar != 0) {
    EXPECT_TRUE(p.PType == 1 ? p.Terminal <= p.XA : p.Terminal >= p.XA);
  }
}

}  // namespace

TEST(RulesRealData, ConfirmedAndPotentialPatternsHonourTheirWindows) {
  for (const std::string& name : qeltest::allSeries()) {
    SCOPED_TRACE(name);
    Replay r;
    const std::vector<qeltest::Bar> bars = qeltest::loadBars(qeltest::dataFile(name));
    r.run(bars, 1000);
    QELEngineCL& e = *r.eng;
    const int32_t n = e.quotes().getLen();
    std::map<int32_t, int> byType;
    for (const QELPattern& p : e.confirmedPatterns()) {
      byType[p.Pattern] += 1;
      // The checks below treat any value other than 1 as bearish, so the direction must be settled
      // first.
      ASSERT_TRUE(p.PType == 1 || p.PType == -1);
      checkPoints(p, n);
      switch (p.Pattern) {
        case QEL_PAT_ABCD: {
          // D reached the 1:1 level and stayed short of the 1.13 level.
          const double A = p.A.PValue, B = p.B.PValue, C = p.C.PValue, D = p.D.PValue;
          // Bearish example: A 100, B 110, C 104 puts the 1:1 level at 114 and the limit at 115.3,
          // so D may lie from 114 up to but not including 115.3.
          EXPECT_TRUE(p.PType == 1 ? D <= C - (A - B) : D >= C + (B - A));
          const double lim = C + (B - A) * 1.13;
          EXPECT_TRUE(p.PType == 1 ? D > lim : D < lim);
          EXPECT_EQ(p.ABCD, p.PType == 1 ? C - std::abs(A - B) : C + std::abs(B - A));
          break;
        }
        case QEL_PAT_SHARK: {
          const double A = p.A.PValue, C = p.C.PValue, D = p.D.PValue, E = p.E.PValue;
          EXPECT_TRUE(in((E - D) / (C - D), 1.618, 2.618));
          // Half-open, unlike in(): 0.886 is accepted and 1.14 refused. A 1000, D 2000, E 1050
          // gives 0.95.
          EXPECT_TRUE((E - D) / (A - D) >= 0.886 && (E - D) / (A - D) < 1.14);
          break;
        }
        case QEL_PAT_FIVEO:
          EXPECT_TRUE(in(p.FEDE, 0.45, 0.618));
          break;
        case QEL_PAT_ABCD_EXT:
          break;
        default:
          checkXabcd(e.rules(), e.record(), p);
      }
    }
    for (const QELPattern& p : r.potentials) {
      EXPECT_LE(p.minPot, p.maxPot);
      EXPECT_TRUE(in(p.D.PValue, p.minPot, p.maxPot));
      EXPECT_LT(p.X.PBar, p.A.PBar);
      EXPECT_TRUE(p.isPotential);
      // A potential pattern's ID is a multiple of 1000, as when a partial with ID 7 becomes 7000.
      EXPECT_EQ(p.ID % 1000, 0);
      // The zone lies inside each of the type's three D windows.
      const MWRatio R = e.rules().getMWRatios(p.Pattern, e.record());
      ASSERT_GT(R.ID, 0);
      const double X = p.X.PValue, A = p.A.PValue, B = p.B.PValue, C = p.C.PValue;
      const double edges[3][2] = {{C + (B - C) * R.BCMin, C + (B - C) * R.BCMax},
                                  {C + (B - A) * R.ABMin, C + (B - A) * R.ABMax},
                                  {A + (X - A) * R.AXMin, A + (X - A) * R.AXMax}};
      // Lying inside all three windows means the zone cannot exceed their overlap, so the tightest
      // edge on each side decides.
      for (const auto& w : edges) {
        EXPECT_GE(p.minPot, std::min(w[0], w[1])) << R.Name;
        EXPECT_LE(p.maxPot, std::max(w[0], w[1])) << R.Name;
      }
    }
    std::string summary;
    for (const auto& [type, count] : byType) summary += " " + std::to_string(type) + ":" + std::to_string(count);
    std::printf("%s: %zu confirmed (%s ), %zu potential\n", name.c_str(), e.confirmedPatterns().size(),
                summary.c_str(), r.potentials.size());
  }
}
