// The primary scan replayed over real data as the chart study runs it: every confirmed pattern
// has the structure a trader relies on, the flat form and the JSON text agree, and a replay is
// repeatable in a new engine.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/engine/engine_fixture.h"

namespace {

constexpr size_t kBars = 1000;

struct Replay {
  std::vector<int32_t> scans;  // primaryScan result per bar
  std::vector<TPatternDef> flat;
  std::vector<std::u16string> json;
  std::vector<QELPattern> patterns;
  int32_t bars = 0;
};

// For bar j: the pivot test when j > 0, the bar, then the primary scan.
Replay replay(const std::vector<qeltest::Bar>& all) {
  Replay r;
  const size_t from = all.size() > kBars ? all.size() - kBars : 0;
  const int32_t h = initEngine();
  EXPECT_GE(h, 0);
  for (size_t j = from; j < all.size(); ++j) {
    const int32_t bar = static_cast<int32_t>(j - from);
    if (bar > 0) checkForPivot(h);
    EXPECT_EQ(addQuote(h, all[j].open, all[j].high, all[j].low, all[j].close, bar), 1);
    r.scans.push_back(primaryScan(h));
  }
  r.bars = getQuoteCount(h);
  const int32_t n = getConfirmedCount(h);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(requestPattern(100, h, i), 57);
    TPatternDef d;
    for (int32_t item = 0; item < 57; ++item) d[item] = requestPatternItem(h, item);
    r.flat.push_back(d);
    r.json.push_back(requestPatternJSON(100, h, i));
    QELPattern g;
    qel::engineAt(h)->getPatternRecord(100, i, g);
    r.patterns.push_back(g);
  }
  closeEngine(h);
  return r;
}

// A tiny reader of the engine's own JSON: "key" or "point.key" to the value's text.
std::map<std::string, std::string> readJSON(const std::u16string& text) {
  const std::string s(text.begin(), text.end());
  std::map<std::string, std::string> out;
  std::string prefix;
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == ',') ++i;
    if (s[i] == '}') {
      if (prefix.empty()) break;
      prefix.clear();
      ++i;
      continue;
    }
    const size_t e = s.find('"', i + 1);
    const std::string key = s.substr(i + 1, e - i - 1);
    i = e + 2;  // past the closing quote and the colon
    if (s[i] == '{') {
      prefix = key + ".";
      ++i;
      continue;
    }
    const size_t end = s.find_first_of(",}", i);
    out[prefix + key] = s.substr(i, end - i);
    i = end;
  }
  return out;
}

const char* const kItemKeys[57] = {
    "Active", "isPotential", "PType", "Pattern", "Stop", "T1", "T2", "Terminal", "TerminalBar",
    "ID", "PStart", "PEnd", "A.PBar", "A.PValue", "A.PType", "B.PBar", "B.PValue", "B.PType",
    "C.PBar", "C.PValue", "C.PType", "D.PBar", "D.PValue", "D.PType", "E.PBar", "E.PValue",
    "E.PType", "F.PBar", "F.PValue", "F.PType", "X.PBar", "X.PValue", "X.PType", "MinX", "MaxX",
    "MinY", "MaxY", "XA", "AB", "XA886", "XARATIO", "XARATIO1", "BAXA", "DAXA", "ABCD", "EDCD",
    "CDBC", "EBAB", "BHASH", "XABCD", "XCDBC", "potBC", "potBCVal", "potAB", "potABVal",
    "potDAXA", "potXA"};

double jsonValue(const std::string& t) {
  if (t == "true") return 1.0;
  if (t == "false") return 0.0;
  return std::strtod(t.c_str(), nullptr);
}

// The points a type uses, in pattern order; the last is the completion point.
std::vector<const QELPivot*> points(const QELPattern& g) {
  switch (g.Pattern) {
    case 1:
    case 10: return {&g.A, &g.B, &g.C, &g.D};
    case 7: return {&g.A, &g.B, &g.C, &g.D, &g.E};
    case 8: return {&g.A, &g.B, &g.C, &g.D, &g.E, &g.F};
    default: return {&g.X, &g.A, &g.B, &g.C, &g.D};
  }
}

class Replayed : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(Replayed, ConfirmedPatternsHaveTheirStructure) {
  const auto all = qeltest::loadBars(qeltest::dataFile(GetParam()));
  const Replay r = replay(all);
  ASSERT_FALSE(r.patterns.empty()) << GetParam();
  std::map<int32_t, int> byType, activeByType;
  int active = 0;
  const int32_t maxLen = 300;  // the default maximum pattern length
  for (size_t i = 0; i < r.patterns.size(); ++i) {
    const QELPattern& g = r.patterns[i];
    SCOPED_TRACE(GetParam() + " pattern " + std::to_string(i) + " type " +
                 std::to_string(g.Pattern) + " ID " + std::to_string(g.ID));
    ++byType[g.Pattern];
    ASSERT_TRUE(g.PType == 1 || g.PType == -1);
    const auto pts = points(g);
    for (size_t k = 0; k < pts.size(); ++k) {
      EXPECT_TRUE(pts[k]->PBar >= 0 && pts[k]->PBar < r.bars);
      if (k > 0) {
        EXPECT_LT(pts[k - 1]->PBar, pts[k]->PBar);
        EXPECT_EQ(pts[k - 1]->PType, -pts[k]->PType);  // highs and lows alternate
      }
    }
    EXPECT_EQ(pts.back()->PType, -g.PType);  // bullish completes at a swing low
    if (g.Pattern != 7 && g.Pattern != 8) {
      const double ab = std::fabs(g.A.PValue - g.B.PValue);
      if (g.PType == 1)
        EXPECT_LE(g.D.PValue, g.C.PValue - ab);
      else
        EXPECT_GE(g.D.PValue, g.C.PValue + ab);
    }
    if (g.Active) {
      ++active;
      ++activeByType[g.Pattern];
      EXPECT_LE(std::abs(g.PEnd - g.PStart), maxLen);
    }
    // The flat form and the JSON text carry the same values.
    const auto js = readJSON(r.json[i]);
    for (int item = 0; item < 57; ++item) {
      ASSERT_TRUE(js.count(kItemKeys[item])) << kItemKeys[item];
      const double f = r.flat[i][item], j = jsonValue(js.at(kItemKeys[item]));
      EXPECT_NEAR(f, j, std::fabs(f) * 1e-14) << kItemKeys[item];
    }
  }
  std::string line = GetParam() + ": " + std::to_string(r.patterns.size()) + " confirmed, " +
                     std::to_string(active) + " active; by type";
  for (const auto& [type, count] : byType)
    line += " " + std::to_string(type) + ":" + std::to_string(count) + "(" +
            std::to_string(activeByType[type]) + " active)";
  std::printf("%s\n", line.c_str());
}

TEST_P(Replayed, RepeatsExactlyInANewEngine) {
  const auto all = qeltest::loadBars(qeltest::dataFile(GetParam()));
  const Replay first = replay(all);
  // Other engines come and go before the second replay; nothing may leak between them.
  const int32_t a = initEngine(), b = initEngine();
  addQuote(a, 1, 2, 0.5, 1, 0);
  closeEngine(a);
  const Replay second = replay(all);
  closeEngine(b);
  EXPECT_EQ(first.scans, second.scans);
  EXPECT_EQ(first.flat, second.flat);
  EXPECT_EQ(first.json, second.json);
}

INSTANTIATE_TEST_SUITE_P(AllSeries, Replayed, ::testing::ValuesIn(qeltest::allSeries()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param.substr(0, info.param.find('.'));
                           for (char& c : n)
                             if (c == '_') c = 'X';
                           return n;
                         });
