// Sharks on real data: one primary scan over a whole series confirms Sharks, and each one has
// the shape its rule asks for, measured here from its own points.
#include <cmath>

#include "tests/engine/engine_fixture.h"

namespace {
struct SharkCount {
  int sharks = 0;
  int shortCd = 0;  // grown from an AB=CD whose CD is shorter than AB
};

void checkShark(const QELPattern& p, const std::string& where, SharkCount& n) {
  ++n.sharks;
  const double A = p.A.PValue, B = p.B.PValue, C = p.C.PValue, D = p.D.PValue, E = p.E.PValue;
  EXPECT_TRUE(p.PType == 1 || p.PType == -1) << where;
  // A bullish Shark ends on a swing low after a swing high D.
  EXPECT_EQ(p.E.PType, -p.PType) << where;
  EXPECT_EQ(p.D.PType, p.PType) << where;
  // An outside bar may carry two successive points.
  EXPECT_LE(p.A.PBar, p.B.PBar) << where;
  EXPECT_LE(p.B.PBar, p.C.PBar) << where;
  EXPECT_LE(p.C.PBar, p.D.PBar) << where;
  EXPECT_LT(p.D.PBar, p.E.PBar) << where;
  EXPECT_EQ(p.PStart, p.A.PBar) << where;
  EXPECT_EQ(p.PEnd, p.E.PBar) << where;
  const double cdbc = std::fabs(D - C) / std::fabs(B - C);
  EXPECT_GE(cdbc, 1.046) << where;
  EXPECT_LE(cdbc, 2.05) << where;
  const double r1 = (E - D) / (C - D), r2 = (E - D) / (A - D);
  EXPECT_GE(r1, 1.618) << where;
  EXPECT_LE(r1, 2.618) << where;
  EXPECT_GE(r2, 0.886) << where;
  EXPECT_LT(r2, 1.14) << where;
  EXPECT_DOUBLE_EQ(p.EBAB, r2) << where;
  EXPECT_GE(p.E.PStren, 8) << where;
  EXPECT_LE(p.E.PBar - p.D.PBar, p.D.PBar - p.A.PBar) << where;
  if (std::fabs(D - C) < std::fabs(B - A)) ++n.shortCd;
}
}  // namespace

TEST_F(EngineTest, AuditSharksConfirmedOnRealSeries) {
  SharkCount n;
  for (const std::string& name : qeltest::allSeries()) {
    const auto bars = qeltest::loadBars(qeltest::dataFile(name));
    const int32_t h = open();
    ASSERT_GE(h, 0);
    feed(h, bars, 0, bars.size());
    ASSERT_GE(primaryScan(h), 0);
    const QELEngineCL& e = engine(h);
    for (size_t i = 0; i < e.confirmedPatterns().size(); ++i)
      if (e.confirmedPatterns()[i].Pattern == QEL_PAT_SHARK)
        checkShark(e.confirmedPatterns()[i], name + " #" + std::to_string(i), n);
  }
  // Spx, eurusd and btcusd each hold some; every one of them has CD shorter than AB.
  EXPECT_GE(n.sharks, 10);
  EXPECT_GE(n.shortCd, 10);
}
