// The pattern store grows Sharks and 5-0s from AB=CDs whose D stops short of the 1:1 level:
// only the XABCD search and the plain AB=CD need CD at least as long as AB.
#include "tests/rules/rulesFixture.h"

using qelrules::Market;
using qelrules::Pt;

namespace {
// A bearish AB=CD whose CD (500) is shorter than AB (800), so D stays below C + (B - A).
const std::vector<Pt> kAbcd = {{100, 1000, -1}, {140, 1800, 1}, {160, 1500, -1}, {190, 2000, 1}};

struct Case {
  const char* name;
  std::vector<Pt> after;  // pivots after D
  int32_t want;           // type code of the pattern stored; 0 none
  int32_t endBar;         // its completion bar
};
}  // namespace

TEST(AuditSharkStore, SharkAndFiveOhFromAnUnreachedAbcd) {
  const Case cases[] = {
      {"E only: Shark", {{220, 1050, -1}}, QEL_PAT_SHARK, 220},
      {"E and F: 5-0", {{220, 1050, -1}, {250, 1600, 1}}, QEL_PAT_FIVEO, 250},
      {"no E: nothing", {}, 0, 0},
  };
  for (const Case& c : cases) {
    Market m;
    std::vector<Pt> pts = kAbcd;
    pts.insert(pts.end(), c.after.begin(), c.after.end());
    m.build(pts, 280);
    QELEngineCL& e = m.engine();
    // The AB=CD companion cannot qualify (D short of the 1:1 level), so the call reports false.
    EXPECT_FALSE(e.storePattern(m.piv(0), m.piv(1), m.piv(2), m.piv(3), 0, -1, false)) << c.name;
    if (c.want == 0) {
      EXPECT_TRUE(e.confirmedPatterns().empty()) << c.name;
      continue;
    }
    ASSERT_EQ(e.confirmedPatterns().size(), 1u) << c.name;
    const QELPattern& p = e.confirmedPatterns()[0];
    EXPECT_EQ(p.Pattern, c.want) << c.name;
    EXPECT_EQ(p.PEnd, c.endBar) << c.name;
    EXPECT_EQ(p.PStart, 100) << c.name;
    EXPECT_EQ(p.PType, c.want == QEL_PAT_SHARK ? 1 : -1) << c.name;
    EXPECT_EQ(p.E.PBar, 220) << c.name;
  }
}
