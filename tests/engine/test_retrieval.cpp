// Patterns handed out: the flat form, the JSON text and its number format, the label ratios.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "tests/engine/engine_fixture.h"

namespace {

// Each of the seven pivots gets its own init() call, so the tests do not rely on g.init() reaching
// the points inside the pattern.
QELPattern freshPattern() {
  QELPattern g;
  g.init();
  for (QELPivot* p : {&g.A, &g.B, &g.C, &g.D, &g.E, &g.F, &g.X}) p->init();
  return g;
}

// Narrows unit by unit, which keeps the text intact as long as every code unit is below 128. The
// keys, numbers and literals compared here are.
std::string ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The JSON writer's store order: descending 32-bit key hash, ties by ascending code units.
uint32_t keyHash(const std::string& k) {
  // The sum wraps modulo 2^32 and the wrapped value decides the order, so a wider type would sort
  // differently. For one-letter keys the hash grows with the letter: "A" gives 0x9E370042 and "X"
  // gives 0x9E370059, hence X, F, E, D, C, B, A in descending order.
  uint32_t h = 0;
  for (unsigned char c : k) h = h * 129u + c + 0x9E370001u;
  return h;
}

// Collects the keys at depth 1 in the order written. A quote at that depth must open a key, so
// this works for text whose top-level values are numbers, booleans, null or objects, but not
// strings.
std::vector<std::string> topLevelKeys(const std::string& s) {
  std::vector<std::string> keys;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') ++depth;
    if (s[i] == '}') --depth;
    if (s[i] == '"' && depth == 1) {
      const size_t e = s.find('"', i + 1);
      keys.push_back(s.substr(i + 1, e - i - 1));
      // Continues from the colon. For a nested pivot it jumps on to the closing brace, and the
      // loop's ++i then steps past it, so depth stays 1 and the pivot's own keys are not
      // collected. A pivot must therefore hold no object of its own.
      i = s.find(':', e);
      if (s[i + 1] == '{') {
        i = s.find('}', i);
      }
    }
  }
  return keys;
}

}  // namespace

// Comparing the whole text pins the key order, the spelling of values and the absence of spaces at
// once, and shows that zero and false fields are written out rather than left out.
TEST(PatternJSON, FreshPatternCharacterForCharacter) {
  const std::string pv = R"({"PType":0,"PValue":0,"PStren":-1,"PX":0,"PBar":0})";
  const std::string expected =
      R"({"PType":0,"NormX":0,"Active":false,"MaxEX":0,"potBCVal":0,"LCBar":0,"Terminal":0,)"
      R"("X":)" + pv + R"(,"F":)" + pv + R"(,"E":)" + pv + R"(,"D":)" + pv + R"(,"C":)" + pv +
      R"(,"B":)" + pv + R"(,"A":)" + pv +
      R"(,"maxPot":0,"AB1618":0,"potABVal":0,"MaxExceeded":false,"isExt":false,"PStart":0,)"
      R"("XARATIO":0,"XCDBC":0,"XABCD":0,"XA886":0,"XX":0,"XA":0,"T2":0,"T1":0,"ID":0,"FX":0,)"
      R"("EX":0,"DX":0,"CX":0,"BX":0,"BC":0,"AX":0,"AB":0,"TerminalBar":0,"XARATIO1":0,)"
      R"("Pattern":0,"Drawn":false,"isPotential":false,"Stop":0,"PEnd":0,"MinY":0,"MinX":0,)"
      R"("MaxY":0,"MaxX":0,"FEDE":0,"EDCD":0,"EBAB":0,"DAXA":0,"Cbar":0,"CDBC":0,"Bold":false,)"
      R"("BCAB":0,"BAXA":0,"ABCD":0,"minPot":0,"BHASH":0,"LCValue":0,"potDAXA":0,"potXA":0,)"
      R"("potBC":0,"potAB":0})";
  EXPECT_EQ(ascii(qelPatternToJSON(freshPattern())), expected);
}

TEST(PatternJSON, KeyOrderIsTheWritersHashOrder) {
  QELPattern g = freshPattern();
  const std::vector<std::string> keys = topLevelKeys(ascii(qelPatternToJSON(g)));
  ASSERT_EQ(keys.size(), 65u);
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    const uint32_t ha = keyHash(a), hb = keyHash(b);
    // Equal hashes fall back to the key text, so the expected order does not depend on how
    // std::sort places ties.
    return ha != hb ? ha > hb : a < b;
  });
  EXPECT_EQ(keys, sorted);
  // These keys are typed in here, not read from the writer. They stand in the same order as in pv
  // of the test above, which ties that order to the writer's real output.
  std::vector<std::string> pivotKeys = {"PType", "PValue", "PStren", "PX", "PBar"};
  std::vector<std::string> pivotSorted = pivotKeys;
  std::sort(pivotSorted.begin(), pivotSorted.end(), [](const std::string& a, const std::string& b) {
    return keyHash(a) > keyHash(b);
  });
  EXPECT_EQ(pivotKeys, pivotSorted);
}

TEST(PatternJSON, NumberForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* text;
  };
  // Values are rounded to 15 significant digits before the form is chosen: 9.9999999999999984E-6
  // rounds up to 0.00001 and is written plainly, while 999999999999999.9 rounds up to 1E15 and
  // gets an exponent. Plain form covers magnitudes from 0.00001 to below 1E15. Zero loses its
  // sign, and NaN and the infinities, which JSON cannot express, become null.
  const Case cases[] = {
      {1.5, "1.5"},
      {0.382, "0.382"},
      {100, "100"},
      {0, "0"},
      {-0.0, "0"},
      {1e-6, "1E-6"},
      {2.5e20, "2.5E20"},
      {-1.5e-7, "-1.5E-7"},
      {0.0000099999999999999984, "0.00001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {999999999999999.9, "1E15"},
      {1e15, "1E15"},
      {123456789012345.6, "123456789012346"},
      {1.7920000000000003, "1.792"},
      {0.1 + 0.2, "0.3"},
      {-3.25, "-3.25"},
      {99.185, "99.185"},
      {1.05236, "1.05236"},
      {1234567890123456789.0, "1.23456789012346E18"},
      {nan, "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(qelJSONNumber(c.v), c.text) << c.v;
}

// Most values are their own item number plus a half, so a shifted or swapped item shows up at
// once: AB is 38.5 and must land in d[38].
TEST(PatternFlat, ItemOrder) {
  QELPattern g = freshPattern();
  g.Active = true;
  g.PType = -1;
  g.Pattern = 5;
  g.Stop = 4.5;
  g.ID = 9;
  // The order is PType, PValue, PBar, then two fields without a place in the flat form. The flat
  // form puts the bar first: items 12, 13 and 14 are A's bar, value and type. At three items a
  // point, F starts at 12 + 5 * 3 = 27 and X at 30.
  g.A = {-1, 13.5, 12, 3, 7};
  g.F = {1, 28.5, 27, 3, 7};
  g.X = {1, 31.5, 30, 3, 7};
  g.MinY = 35.5;
  g.MaxY = 36.5;
  g.AB = 38.5;
  g.EDCD = 45.5;
  g.potXA = 56.5;
  TPatternDef d;
  qelPatternToFlat(g, d);
  EXPECT_EQ(d[0], 1.0);
  EXPECT_EQ(d[2], -1.0);
  EXPECT_EQ(d[3], 5.0);
  EXPECT_EQ(d[4], 4.5);
  EXPECT_EQ(d[9], 9.0);
  EXPECT_EQ(d[12], 12.0);
  EXPECT_EQ(d[13], 13.5);
  EXPECT_EQ(d[14], -1.0);
  EXPECT_EQ(d[27], 27.0);
  EXPECT_EQ(d[28], 28.5);
  EXPECT_EQ(d[29], 1.0);
  EXPECT_EQ(d[30], 30.0);
  EXPECT_EQ(d[31], 31.5);
  EXPECT_EQ(d[35], 35.5);
  EXPECT_EQ(d[36], 36.5);
  EXPECT_EQ(d[38], 38.5);
  EXPECT_EQ(d[45], 45.5);
  EXPECT_EQ(d[56], 56.5);
}

TEST_F(EngineTest, RequestPatternSelectsListsAndKeepsTheBuffer) {
  // A slot no earlier test has used: the lower ones may hold buffers from before.
  int32_t h = open();
  while (h < 64) h = open();
  QELEngineCL& e = engine(h);
  QELPattern p1 = freshPattern(), p2 = freshPattern();
  p1.PType = 1;
  p1.ID = 1;
  p2.PType = -1;
  p2.ID = 2;
  // addPattern puts the newest pattern in front, so p2 becomes index 0 and p1 index 1.
  e.addPattern(p1);
  e.addPattern(p2);
  EXPECT_EQ(requestPatternItem(h, 3), -99.0);  // nothing requested on this new slot yet
  EXPECT_EQ(requestPattern(100, h, 0), 57);
  EXPECT_EQ(requestPatternItem(h, 9), 2.0);  // the one inserted last
  // The four refusals are an unknown list number, an index one past the two patterns, a negative
  // index and a list that is empty.
  EXPECT_EQ(requestPattern(150, h, 0), -1);
  EXPECT_EQ(requestPattern(100, h, 2), -1);
  EXPECT_EQ(requestPattern(100, h, -1), -1);
  EXPECT_EQ(requestPattern(200, h, 0), -1);
  EXPECT_EQ(requestPatternItem(h, 9), 2.0);  // failed requests leave the buffer
  EXPECT_EQ(requestPatternItem(h, 57), -99.0);
  EXPECT_EQ(requestPatternItem(h, -1), -99.0);
  EXPECT_EQ(requestPattern(100, h, 1), 57);
  EXPECT_EQ(requestPatternItem(h, 2), 1.0);
  EXPECT_EQ(ascii(requestPatternJSON(100, h, 1)).substr(0, 20), R"({"PType":1,"NormX":0)");
  // The potential list is empty, so the text has no characters and its first unit is the
  // terminator.
  EXPECT_EQ(requestPatternJSON(300, h, 0)[0], u'\0');
  // The buffer outlives the engine in its slot.
  closeEngine(h);
  // The item still comes from p1, the last pattern successfully requested before the engine was
  // closed.
  EXPECT_EQ(requestPatternItem(h, 9), 1.0);
}

TEST_F(EngineTest, PrettyRatios) {
  const int32_t h = open();
  struct Case {
    double (*fn)(int32_t, double, double);
    double a, b, expected;
  };
  // A value halfway between two labels takes the lower one: 0.441 lies midway between 0.382 and
  // 0.5 and gives 0.382, while 0.4411 gives 0.5. For getPrettyCDBC the first argument matters too:
  // with 2.879 as the second, 0.3 gives 2.618 but 0.9 gives 3.14.
  const Case two[] = {
      {getPrettyBCAB, 0.5, 0, 0.5},      {getPrettyCDBC, 0.5, 0, 2.0},
      {getPrettyCDBC, 0.9, 2.879, 3.14}, {getPrettyCDBC, 0.3, 2.879, 2.618},
      {getPrettyCDBC, 0.3, 3.509, 3.14}, {getPrettyCDBC, 0.3, 3.5091, 3.618},
      {getPrettyCDBC, 0.6, 1.99, 1.618}, {getPrettyCDBC, 0.9, 1.2699, 1.13},
      {getPrettyBCAB, 0.441, 0, 0.382},  {getPrettyBCAB, 0.4411, 0, 0.5},
      {getPrettyBCAB, 0.7, 0, 0.707},    {getPrettyBCAB, 0.8, 0, 0.786},
      {getPrettyBCAB, 0.95, 0, 0.886},   {getPrettyCDBC, 0.8, 0, 1.27},
  };
  for (const Case& c : two) EXPECT_EQ(c.fn(h, c.a, c.b), c.expected) << c.a << " " << c.b;
  // These three share one parameter list, and the ratio under test sits in a different place for
  // each: first for DEDC, second for DEDA, third for BAXA. 1.809 is midway between 1.618 and 2.0,
  // and 1.008 midway between 0.886 and 1.13; both go to the lower label.
  EXPECT_EQ(getPrettyDEDC(h, 1.809, 0, 0), 1.618);
  EXPECT_EQ(getPrettyDEDC(h, 2.12, 0, 0), 2.0);
  EXPECT_EQ(getPrettyDEDC(h, 2.2, 0, 0), 2.24);
  EXPECT_EQ(getPrettyDEDA(h, 0, 1.01, 0), 1.13);
  EXPECT_EQ(getPrettyDEDA(h, 0, 1.008, 0), 0.886);
  EXPECT_EQ(getPrettyBAXA(h, 0, 0, 1.6), 1.618);
  EXPECT_EQ(getPrettyBAXA(h, 0, 0, 1.3), 1.272);
  EXPECT_EQ(getPrettyBAXA(h, 0, 0, 1.4), 1.414);
  EXPECT_EQ(getPrettyBAXA(h, 0, 0, 1.2), 1.13);
}
