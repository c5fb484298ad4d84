// The pattern study's pure pieces: item storage, ordering, names, tick-size decimals and the
// engine parameter arrays.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../../plugin/qelPatternSettings.h"
#include "../../plugin/qelPatternTransfer.h"

using namespace qelplug;

// Checks the study's helpers on plain values and arrays, with no chart or engine behind them.
// Pattern items go through storePatternItem into a PatternEntry, lists of entries are sorted by
// end bar and cut to a number of visible ones, and input values become the engine's switch and
// number arrays. Every test builds its own data, so they can run in any order; the parameter tests
// start from the defaults in kPatternInputDecls and therefore follow a change made there.
TEST(TickSizeDecimals, FollowsTheShortestSixDigitText) {
  struct Case {
    float tick;
    int decimals;
  };
  const Case cases[] = {{0.25f, 2}, {0.0001f, 4}, {1e-05f, 5}, {0.015625f, 5}, {25.0f, 2},
                        {1.0f, 1},  {0.01f, 2},   {0.5f, 1},   {100.0f, 3},   {0.03125f, 5}};
  for (const Case& c : cases) EXPECT_EQ(tickSizeDecimals(c.tick), c.decimals) << c.tick;
}

TEST(PatternNames, ThreeCasesAndTheChartName) {
  struct Case {
    int code;
    const char *title, *upper, *lower, *chart;
  };
  // Code 33 is the one whose chart name differs from its title, by a hyphen. "Unknown" keeps its
  // spelling in every case, and a negative code is unknown too, so a signed type has to lose its
  // sign before the lookup.
  const Case cases[] = {
      {1, "ABCD", "ABCD", "abcd", "ABCD"},
      {2, "Butterfly", "BUTTERFLY", "butterfly", "Butterfly"},
      {3, "Crab", "CRAB", "crab", "Crab"},
      {4, "Gartley", "GARTLEY", "gartley", "Gartley"},
      {5, "Bat", "BAT", "bat", "Bat"},
      {6, "Alt Bat", "ALT BAT", "alt bat", "Alt Bat"},
      {7, "Shark", "SHARK", "shark", "Shark"},
      {8, "5-0", "5-0", "5-0", "5-0"},
      {33, "Deep Crab", "DEEP CRAB", "deep crab", "Deep-Crab"},
      {44, "Gartley 886", "GARTLEY 886", "gartley 886", "Gartley 886"},
      {9, "Unknown", "Unknown", "Unknown", "Unknown"},
      {10, "Unknown", "Unknown", "Unknown", "Unknown"},
      {0, "Unknown", "Unknown", "Unknown", "Unknown"},
      {-4, "Unknown", "Unknown", "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(patternName(c.code, NameCase::Title), c.title) << c.code;
    EXPECT_STREQ(patternName(c.code, NameCase::Upper), c.upper) << c.code;
    EXPECT_STREQ(patternName(c.code, NameCase::Lower), c.lower) << c.code;
    EXPECT_STREQ(chartPatternName(c.code), c.chart) << c.code;
  }
}

TEST(StorePatternItem, BoolsAreExactlyOneAndIntegersTruncate) {
  PatternEntry e{};
  // Only exactly 1.0 means true; 2.0 and values a hair away from 1 are false.
  const struct {
    double v;
    bool active;
  } flags[] = {{1.0, true}, {0.0, false}, {2.0, false}, {0.999, false}, {1.0000001, false}};
  for (const auto& f : flags) {
    // Set to the opposite first, so that a store which writes nothing is noticed.
    e.Active = !f.active;
    storePatternItem(e, 0, f.v);
    EXPECT_EQ(e.Active, f.active) << f.v;
    storePatternItem(e, 1, f.v);
    EXPECT_EQ(e.isPotential, f.active) << f.v;
  }
  // Truncation goes towards zero, so -12.7 becomes -12 and not -13. ID is cut to a whole number
  // although the field is a double.
  storePatternItem(e, 9, 12.7);
  EXPECT_EQ(e.ID, 12.0);
  storePatternItem(e, 9, -12.7);
  EXPECT_EQ(e.ID, -12.0);
  storePatternItem(e, 8, -3.9);
  EXPECT_EQ(e.TerminalBar, -3);
  storePatternItem(e, 11, 480.99);
  EXPECT_EQ(e.PEnd, 480);
}

TEST(StorePatternItem, EveryItemReachesItsOwnField) {
  // Item j gets the value 1000 + j; reading the fields back in entry order must give the items
  // in flat-form order, each once.
  PatternEntry e{};
  // A distinct value for each item makes any swap or double use visible.
  for (int j = 0; j < QEL_ITEM_COUNT; ++j) storePatternItem(e, j, 1000.0 + j);
  // 1000 and 1001 are not 1.0 and were stored as false, so both flags are set again with the value
  // that counts as true.
  storePatternItem(e, 0, 1.0);
  storePatternItem(e, 1, 1.0);
  std::vector<double> got = {double(e.PType), double(e.Pattern), e.Stop, e.T1, e.T2, e.Terminal,
                             double(e.TerminalBar), e.ID, double(e.PStart), double(e.PEnd)};
  // Each pivot takes three items in a row, bar, value and type. A starts at item 12, and X,
  // although named first in a pattern, comes last and ends at item 32.
  for (const QELPivotEntry* p : {&e.A, &e.B, &e.C, &e.D, &e.E, &e.F, &e.X}) {
    got.push_back(p->PBar);
    got.push_back(p->PValue);
    got.push_back(p->PType);
  }
  for (double v : {double(e.MinX), double(e.MaxX), e.MinY, e.MaxY, e.XA, e.AB, e.XA886, e.XARATIO,
                   e.XARATIO1, e.BAXA, e.DAXA, e.ABCD, e.EDCD, e.CDBC, e.EBAB, e.BHASH, e.XABCD,
                   e.XCDBC, e.potBC, e.potBCVal, e.potAB, e.potABVal, e.potDAXA, e.potXA})
    got.push_back(v);
  // The two flags, items 0 and 1, are not in the list, hence the 2 here and in the index below.
  ASSERT_EQ(got.size(), size_t(QEL_ITEM_COUNT - 2));
  for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], 1000.0 + double(k + 2)) << "item " << k + 2;
  EXPECT_TRUE(e.Active);
  EXPECT_TRUE(e.isPotential);

  // Items beyond the form change nothing.
  PatternEntry before = e;
  // 57 is one past the last item, 56, and -1 lies just before the first.
  storePatternItem(e, 57, 5.0);
  storePatternItem(e, -1, 5.0);
  EXPECT_EQ(std::memcmp(&before, &e, sizeof e), 0);
}

TEST(StorePatternItem, OutOfRangeIntegerStaysDefined) {
  PatternEntry e{};
  // Converting a double that does not fit into an int is undefined in C++, so the range must be
  // tested before the cast; such a value is stored as 0.
  storePatternItem(e, 11, 1e300);
  EXPECT_EQ(e.PEnd, 0);
  // NaN needs its own check because every ordered comparison with it is false, so a test for "too
  // small or too large" lets it through.
  storePatternItem(e, 11, std::nan(""));
  EXPECT_EQ(e.PEnd, 0);
}

namespace {
// Makes visible entries with the given end bars; the ID is the position in the argument list,
// which lets a test follow an entry after sorting.
std::vector<PatternEntry> entriesEnding(std::initializer_list<int> ends) {
  std::vector<PatternEntry> v;
  int id = 0;
  for (int end : ends) {
    PatternEntry e{};
    e.PEnd = end;
    e.ID = id++;
    e.Active = true;
    v.push_back(e);
  }
  return v;
}
}  // namespace

TEST(ConfirmedOrder, SortedByEndBarAscending) {
  // Bar 40 enters with ID 0 and must come out last, still with that ID. The order of the two
  // entries ending at 10 is left open, as their IDs are not compared.
  auto v = entriesEnding({40, 10, 30, 10, 20});
  sortByEnd(v.data(), int(v.size()));
  std::vector<int> ends;
  for (const auto& e : v) ends.push_back(e.PEnd);
  EXPECT_EQ(ends, (std::vector<int>{10, 10, 20, 30, 40}));
  // The ids travel with their entries.
  EXPECT_EQ(v[4].ID, 0.0);
  EXPECT_EQ(v[3].ID, 2.0);
}

TEST(ConfirmedOrder, LimitKeepsTheLatestVisible) {
  struct Case {
    // 0 means no limit, not that everything is hidden.
    int keep;
    std::vector<bool> visibleAfter;
  };
  // End bars 10, 20, 30, 40, 50; the one ending at 50 is already hidden.
  const Case cases[] = {
      {0, {true, true, true, true, false}},
      {1, {false, false, false, true, false}},
      {2, {false, false, true, true, false}},
      {4, {true, true, true, true, false}},
      {20, {true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    auto v = entriesEnding({10, 20, 30, 40, 50});
    v[4].Active = false;
    // Hidden entries use up no place and are not shown again: with a limit of 2 the entries ending
    // at 40 and 30 stay, although 50 is later.
    limitVisible(v.data(), int(v.size()), c.keep);
    for (size_t k = 0; k < v.size(); ++k) EXPECT_EQ(v[k].Active, c.visibleAfter[k]) << c.keep << " @" << k;
  }
}

namespace {
// The array is taken by reference with its size, so one of another length does not compile. Values
// are cut to int, which turns an alignment of 1.5 into 1.
void defaultInputs(int (&values)[kPatternInputs]) {
  for (int k = 0; k < kPatternInputs; ++k) values[k] = static_cast<int>(kPatternInputDecls[k].value);
}
}  // namespace

TEST(EngineParams, DefaultsGiveTheEngineDefaults) {
  int values[kPatternInputs];
  defaultInputs(values);
  double bools[QEL_SWITCH_COUNT], nums[QEL_NUMBER_COUNT];
  // The alignment multiple is passed separately as a float, because its place in the int array has
  // lost the fraction.
  buildEngineParams(values, static_cast<float>(kPatternInputDecls[inAlignmentATRs].value), bools, nums);
  const double wantBools[QEL_SWITCH_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1};
  // Number 0 is the Potential Logic position plus one, so the default 2 gives 3. Numbers 4 to 6
  // are the shared points and the two length limits, passed on unchanged.
  const double wantNums[QEL_NUMBER_COUNT] = {3, 1.5, 3, 2000, 2, 30, 300};
  for (int k = 0; k < QEL_SWITCH_COUNT; ++k) EXPECT_EQ(bools[k], wantBools[k]) << k;
  for (int k = 0; k < QEL_NUMBER_COUNT; ++k) EXPECT_EQ(nums[k], wantNums[k]) << k;
}

TEST(EngineParams, SharedSwitchesAndPotentialLogic) {
  struct Case {
    int input, value;
    // One input can control two switches: hiding Crab clears 6 and 15, hiding Bat 8 and 16.
    std::vector<int> offSwitches;  // switches that turn 0
    // Cases about a switch name number 0 with its default 3, which checks that the switch leaves
    // it alone.
    int numIndex;
    double num;
  };
  const Case cases[] = {
      {inShowCrab, 0, {6, 15}, 0, 3.0},
      {inShowBat, 0, {8, 16}, 0, 3.0},
      {inShowGartley, 0, {7}, 0, 3.0},
      {inShowPotential, 0, {2}, 0, 3.0},
      {inShowPending, 0, {3}, 0, 3.0},
      {inPotentialLogic, 0, {}, 0, 1.0},
      {inPotentialLogic, 1, {}, 0, 2.0},
      {inPointsShared, 4, {}, 4, 4.0},
      {inMinPatternLength, 45, {}, 5, 45.0},
      {inMaxPatternLength, 3000, {}, 6, 3000.0},
  };
  for (const Case& c : cases) {
    int values[kPatternInputs];
    defaultInputs(values);
    // A single input departs from the defaults, so any other switch that changes points to a wrong
    // connection.
    values[c.input] = c.value;
    double bools[QEL_SWITCH_COUNT], nums[QEL_NUMBER_COUNT];
    buildEngineParams(values, 1.5f, bools, nums);
    for (int k = 0; k < QEL_SWITCH_COUNT; ++k) {
      bool off = false;
      for (int s : c.offSwitches) off |= s == k;
      // Switches 13 and 14 are off by default and are expected to be 0 in every case.
      const bool defaultOff = k == 13 || k == 14;
      EXPECT_EQ(bools[k], off || defaultOff ? 0.0 : 1.0) << "input " << c.input << " switch " << k;
    }
    EXPECT_EQ(nums[c.numIndex], c.num) << "input " << c.input;
  }
}

TEST(AlertText, SignedTypeCodeGivesNameStageAndDirection) {
  const struct {
    // The magnitude selects the name and the sign the direction: -33 gives "Deep Crab" and "Bear".
    // 0, -99 and -299 give no text, while the neighbouring -98 is still an unknown bearish type.
    // INT32_MIN has no positive counterpart in 32 bits, so the magnitude cannot be had by simply
    // negating the code.
    int32_t code;
    const char* stage;
    const char* text;
  } cases[] = {
      {4, "Confirmed", "Gartley Confirmed Bull"},   {-4, "Pending", "Gartley Pending Bear"},
      {-33, "Confirmed", "Deep Crab Confirmed Bear"}, {44, "Pending", "Gartley 886 Pending Bull"},
      {8, "Confirmed", "5-0 Confirmed Bull"},       {10, "Confirmed", "Unknown Confirmed Bull"},
      {0, "Confirmed", ""},                         {-99, "Pending", ""},
      {-299, "Confirmed", ""},                      {-98, "Pending", "Unknown Pending Bear"},
      {INT32_MIN, "Pending", "Unknown Pending Bear"},
  };
  for (const auto& c : cases) EXPECT_EQ(alertText(c.code, c.stage), c.text) << c.code;
}
