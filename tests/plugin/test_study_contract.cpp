// The pattern study's contract with the host, held as data: every input and output line it
// declares, and the Study Summary that its fetches of the three pattern lists write.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../plugin/qelPatternSettings.h"
#include "../../plugin/qelPatternStudy.h"
#include "../../plugin/qelPatternTransfer.cpp"
#include "tests/plugin/studyHarness.h"

using namespace studytest;
using qelplug::PatternEntry;

// The fetch under test reads the engine through the plug-in's table of bound exports; here the
// table holds stand-ins that serve hand-made patterns.
qelplug::QELBinding qelplug::qel{};

namespace {

// Compares the study's declared inputs and summary lines with literal tables, then checks what
// fetchPatterns writes to those lines. For the fetch tests, FakeEngine puts its own functions into
// the qel binding, while SummaryChart marks the lines, runs the fetch at bar 49 and reads values
// and texts back. FakeEngine's state is static and therefore shared between tests: install()
// resets the failure settings, so a test has to set them after install() and before the fetch. The
// last test calculates the study on price series read from files and derives the expected colours
// from the line values.
constexpr int32_t kYesNo = qelsdk::kInputYesNo, kInt = qelsdk::kInputInteger,
                  kFloat = qelsdk::kInputFloat, kColour = qelsdk::kInputColour,
                  kList = qelsdk::kInputList;
// NaN is unequal even to itself, so a row without limits has to be recognised with std::isnan, not
// with ==.
constexpr double kNone = NAN;  // no limits

// One double carries the default of every kind: 0 or 1 for yes/no, the number itself for integers
// and floats, the qelRGB result for colours, and a position counted from zero for lists. The 2
// under Potential Logic therefore selects its third item, "B Exceeded".
struct InputRow {
  // Used directly as the subscript into sc.inputs, so it must stay below the asserted input count.
  int index;
  const char* name;
  int32_t kind;
  double value;
  // Either both are kNone or both are numbers; the test looks at minimum alone to decide which
  // check applies.
  double minimum, maximum;
  const char* description;
  // Choices joined by semicolons. For kinds other than lists it is empty, and the declared text
  // must then be empty too.
  const char* listItems;
};

// The rows run from index 0 to 59 without gaps. The test loops over this table and not over the
// study's inputs, so a new input needs a row here as well as a higher count in the assertion; the
// count is what reveals an input that has no row.
const InputRow kInputs[] = {
    {0, "Show Bullish Patterns?", kYesNo, 1, kNone, kNone, "Select Yes to display all bullish patterns.", ""},
    {1, "Show Bearish Patterns?", kYesNo, 1, kNone, kNone, "Select Yes to display all bearish patterns.", ""},
    {2, "Show AB=CD?", kYesNo, 1, kNone, kNone, "Select Yes to display AB=CD patterns.", ""},
    {3, "Show Bat?", kYesNo, 1, kNone, kNone, "Select Yes to display Bat and Alt-Bat patterns.", ""},
    {4, "Show Butterfly?", kYesNo, 1, kNone, kNone, "Select Yes to display Butterfly patterns.", ""},
    {5, "Show Gartley?", kYesNo, 1, kNone, kNone, "Select Yes to display Gartley and Gartely886 patterns.", ""},
    {6, "Show Crab?", kYesNo, 1, kNone, kNone, "Select Yes to display Crab and Deep-Crab patterns.", ""},
    {7, "Show Shark?", kYesNo, 1, kNone, kNone, "Select Yes to display Shark patterns.", ""},
    {8, "Show 5-0?", kYesNo, 1, kNone, kNone, "Select Yes to display 5-0 patterns.", ""},
    {9, "Strict ABCD?", kYesNo, 1, kNone, kNone, "Select Yes to force a more stringent evaluation for ABCD patterns.", ""},
    {10, "----Alignment ATRs", kFloat, 1.5, 0.1, 20.0, "Set the ATR multiple to use when Strict ABCD is activated. Range is 0.1 to 20.0", ""},
    {11, "Max Points Shared between Patterns", kInt, 2, 0, 4, "Specify the maximum number of points (leg labels) that patterns are allowed to share. Range is 0 to 4.", ""},
    {12, "Min Pattern Length (bars)", kInt, 30, 20, 3000, "Specify the minimum acceptable pattern length. Range is 20 to 3000.", ""},
    {13, "Max Pattern Length (bars)", kInt, 300, 20, 3000, "Specify the maximum acceptable pattern length. Range is 20 to 3000.", ""},
    {14, "Hide Inside Patterns?", kYesNo, 1, kNone, kNone, "Select Yes to hide any patterns that are formed within a larger pattern.", ""},
    {15, "Use A/C Filter?", kYesNo, 0, kNone, kNone, "Select Yes to force a boundary check on the A/C segment. An imaginary line is drawn and if any bar closes through that line the pattern is invalidated.", ""},
    {16, "Use B/D Filter?", kYesNo, 0, kNone, kNone, "Select Yes to force a boundary check on the B/D segment. An imaginary line is drawn and if any bar closes through that line the pattern is invalidated.", ""},
    {17, "Show Pending Patterns?", kYesNo, 1, kNone, kNone, "Select Yes to display any Pending patterns. A Pending pattern is a pattern that is completing as of the current price bar.", ""},
    {18, "Show Potential Patterns?", kYesNo, 1, kNone, kNone, "Select Yes to display any Potential patterns. a Potential pattern is a pattern where all but the last leg have completed.", ""},
    {19, "Potential Logic", kList, 2, kNone, kNone, "Specify when a Potential pattern is eligible for display. Your options are: when the C leg is formed, when the B/C midpoint is exceeded, or when the B leg is exceeded.", "C is Formed;B/C Midpoint Exceeded;B Exceeded"},
    {20, "Zone Line Extension Bars", kInt, 10, 0, 500, "Specify the length at which to draw the zone lines. 0 means no zone lines. Range is from 0 to 500.", ""},
    {21, "Target Line Extension Bars", kInt, 10, 0, 50, "Specify the additional length at which to extend the target zone lines. Range is 0 to 50.", ""},
    {22, "Update Pending/Potential", kList, 1, kNone, kNone, "Define how frequently the system will check for Pending/Potential patterns intrabar. Select from Once per Bar or Every X seconds.", "Update: Once per Bar;Every X Seconds"},
    {23, "----Update Interval (seconds)", kInt, 20, 1, 600, "Set the update interval, in seconds, to use if 'Every X Seconds' was chosen as the update type. Range is 0 to 600.", ""},
    {24, "# of Confirmed Patterns to show (0=all)", kInt, 0, 0, 20, "(Note: not currently used.) Specify the number of Confirmed patterns to show. 0 means All patterns will be displayed. 1 would mean that only the most recent confirmed pattern will be displayed.", ""},
    {25, "Fill Patterns?", kYesNo, 1, kNone, kNone, "Select Yes to fill all patterns.", ""},
    {26, "----Opacity (0-255)", kInt, 15, 0, 255, "Set the opacity to use for the pattern fill, if selected. Range is 0-255.", ""},
    {27, "Terminal Bar Font Size", kInt, 22, 4, 55, "Select the font size to use for drawing the Terminal Bar identifier. Range is 4 to 55.", ""},
    {28, "Confirmed Pattern Bull Leg Color", kColour, qelRGB(0, 100, 0), kNone, kNone, "Set the color to use for drawing bullish pattern leg lines.", ""},
    {29, "Confirmed Pattern Bear Leg Color", kColour, qelRGB(128, 0, 0), kNone, kNone, "Set the color to use for drawing bearish pattern leg lines.", ""},
    {30, "Pending Pattern Leg Color", kColour, qelRGB(40, 40, 255), kNone, kNone, "Set the color to use for drawing Pending pattern leg lines.", ""},
    {31, "Potential Pattern Leg Color", kColour, qelRGB(128, 128, 128), kNone, kNone, "Set the color to use for drawing Potential pattern leg lines.", ""},
    {32, "----Thickness", kFloat, 2.5, 1.0, 10.0, "Specify the line thickness to use when drawing leg lines. Range is 1 to 10.", ""},
    {33, "Confirmed Ratio Line Color", kColour, qelRGB(128, 128, 128), kNone, kNone, "Set the color to use for drawing Confirmed pattern ratio lines.", ""},
    {34, "Pending Ratio Line Color", kColour, qelRGB(40, 40, 255), kNone, kNone, "Set the color to use for drawing Pending pattern ratio lines.", ""},
    {35, "Potential Ratio Line Color", kColour, qelRGB(211, 211, 211), kNone, kNone, "Set the color to use for drawing Potential pattern ratio lines.", ""},
    {36, "----Thickness", kFloat, 1.5, 1.0, 10.0, "Specify the line thickness to use when drawing ratio lines. Range is 1 to 10", ""},
    {37, "Confirmed Leg Label Color", kColour, qelRGB(0, 35, 102), kNone, kNone, "Set the color to use for drawing Confirmed pattern leg labels.", ""},
    {38, "Pending Leg Label Color", kColour, qelRGB(0, 35, 102), kNone, kNone, "Set the color to use for drawing Pending pattern leg labels.", ""},
    {39, "Potential Leg Label Color", kColour, qelRGB(169, 169, 169), kNone, kNone, "Set the color to use for drawing Potential pattern leg labels.", ""},
    {40, "-----Font Size", kInt, 9, 4, 55, "Specify the font size to use when drawing leg labels.", ""},
    {41, "Confirmed Ratio Label Color", kColour, qelRGB(0, 0, 255), kNone, kNone, "Set the color to use for drawing Confirmed pattern ratio labels.", ""},
    {42, "Pending Ratio Label Color", kColour, qelRGB(0, 0, 162), kNone, kNone, "Set the color to use for drawing Pending pattern ratio labels.", ""},
    {43, "Potential Ratio Label Color", kColour, qelRGB(169, 169, 169), kNone, kNone, "Set the color to use for drawing Potential pattern ratio labels.", ""},
    {44, "----Font Size", kInt, 7, 4, 55, "Specify the font size to use when drawing ratio labels. Range is 4 to 55.", ""},
    {45, "Zone Line Bullish Color", kColour, qelRGB(0, 100, 0), kNone, kNone, "Set the color to use for drawing Bullish pattern zone lines.", ""},
    {46, "Zone Line Bearish Color", kColour, qelRGB(128, 0, 0), kNone, kNone, "Set the color to use for drawing Bearish pattern zone lines.", ""},
    {47, "----Thickness", kFloat, 2.5, 1.0, 10.0, "Specify the line thickness to use when drawing zone lines. Range is 1 to 10.", ""},
    {48, "Zone Text Color", kColour, qelRGB(79, 79, 79), kNone, kNone, "Set the color to use for drawing zone text.", ""},
    {49, "----Font Size", kInt, 9, 4, 55, "Specify the font size to use when drawing zone text. Range is 4 to 55.", ""},
    {50, "Show Reverse Zone Labels?", kYesNo, 0, kNone, kNone, "Select Yes to draw all zone labels in with a background color.", ""},
    {51, "----Opacity (0-255)", kInt, 160, 0, 255, "Set the opacity to use for the zone text background, if selected. Range is 0-255.", ""},
    {52, "Show Vertical Zone Line?", kYesNo, 0, kNone, kNone, "Select Yes to draw a vertical line that will connect all zone lines for the pattern.", ""},
    {53, "Total Bars To Use", kInt, 1000, 200, 10000, "Set the total number of bars to be included in the pattern analysis. Default is 1000. Range is 200 to 10000.", ""},
    {54, "Auto-Extend Zone Lines", kYesNo, 0, kNone, kNone, "Select Yes to auto-extend all zone lines.", ""},
    {55, "Generate Confirmed Pattern Alerts?", kYesNo, 0, kNone, kNone, "Select Yes to generate alerts for confirmed patterns. Uses AlertSound(1)", ""},
    {56, "Generate Pending Pattern Alerts?", kYesNo, 0, kNone, kNone, "Select Yes to generate alerts for pending patterns. Uses AlertSound(2)", ""},
    {57, "Use Study Summary?", kYesNo, 1, kNone, kNone, "Select Yes to use the QEL indicator in conjunction with the Study Summary dialog.", ""},
    {58, "----Bullish Pattern Background", kColour, qelRGB(200, 255, 200), kNone, kNone, "Set the background color to use for highlighting bullish patterns.", ""},
    {59, "----Bearish Pattern Background", kColour, qelRGB(255, 204, 204), kNone, kNone, "Set the background color to use for highlighting bearish patterns.", ""},
};

TEST(PatternStudyDeclaration, EveryInputAndOutputLineAsDeclared) {
  StudyChart c;
  const QelStudyInterface& sc = c.study->sc();
  // An assertion that ends the test, because the loop below subscripts sc.inputs up to 59.
  ASSERT_EQ(c.study->inputCount(), 60);
  for (const InputRow& r : kInputs) {
    SCOPED_TRACE("input " + std::to_string(r.index) + " " + r.name);
    const QelInput& in = sc.inputs[r.index];
    EXPECT_STREQ(in.name.c_str(), r.name);
    EXPECT_EQ(in.kind, r.kind);
    // Float inputs are compared after rounding both sides to float, so a default that went through
    // a float on its way still matches its double literal.
    if (r.kind == kFloat) {
      EXPECT_EQ(float(in.value), float(r.value));
    } else {
      // Exact comparison is enough here: flags, integers, list positions and 24-bit colours are
      // whole numbers that a double holds without rounding.
      EXPECT_EQ(in.value, r.value);
    }
    // An unlimited input is one whose minimum lies above its maximum, a range that no value can
    // satisfy. Only that order is checked, so the two numbers themselves may change.
    if (std::isnan(r.minimum)) {
      EXPECT_GT(in.minimum, in.maximum) << "no limits";
    } else {
      // The rounding matters for Alignment ATRs: its lower limit 0.1 has no exact binary form, and
      // the float nearest to it differs from the double nearest to it.
      EXPECT_EQ(float(in.minimum), float(r.minimum));
      EXPECT_EQ(float(in.maximum), float(r.maximum));
    }
    EXPECT_STREQ(in.description.c_str(), r.description);
    EXPECT_STREQ(in.listItems.c_str(), r.listItems);
    // Input 53, Total Bars To Use, is the one input declared with attribute 1; the others must
    // have 0.
    EXPECT_EQ(in.attribute, r.index == 53 ? 1 : 0);
  }
  // The position in this array is the subgraph index, and the summary test's enum relies on the
  // same order.
  const char* names[] = {"Status", "Potential", "Pattern", "Bars", "HOP", "T1", "T2"};
  for (int k = 0; k < 7; ++k) {
    SCOPED_TRACE(names[k]);
    const QelSubgraph& sg = sc.subgraphs[k];
    EXPECT_STREQ(sg.name.c_str(), names[k]);
    EXPECT_EQ(sg.drawStyle, 5);
    // Black is just the declared colour. After a calculation the Status line takes a colour that
    // depends on its value, as the colour test checks.
    EXPECT_EQ(sg.primaryColour, 0x000000u);
    EXPECT_EQ(sg.includeInSummary, 1);
    // The zero-drawing flag is fixed for Status, Potential and Pattern only; the other four lines
    // are free to have either setting.
    if (k < 3) {
      EXPECT_EQ(sg.drawZeros, 0);
    }
  }
  // The line after the last declared one must have no name, which catches an eighth line added
  // without extending the list above.
  EXPECT_TRUE(sc.subgraphs[7].name.empty());
}

// Stand-ins for the engine's pattern exports: they serve hand-made flat forms, and items listed
// in `failing` answer -99 (the export's failure code) instead of their value.
struct FakeEngine {
  // The outer index is the pattern number passed to requestPattern, the inner one the item number
  // passed to requestPatternItem. All state is static because the binding takes plain function
  // pointers, which cannot carry an object.
  static inline std::vector<std::vector<double>> patterns;
  static inline std::vector<int> failing;
  // Changeable so that a test can also make items fail with another code, such as -299.
  static inline double failCode = -99.0;
  static inline int32_t requestAnswer = 57;  // what requestPattern returns for a held pattern
  // Number of the pattern requested last, which later item reads refer to. A request therefore has
  // to come before its items, as with a cursor.
  static inline int current = -1;
  // The first two arguments are ignored: the same patterns are served whatever list is asked for,
  // so differences between lists come from the fetch and not from here.
  static int32_t requestPattern(int32_t, int32_t, int32_t idx) {
    // Stored before the range check, so after a request beyond the held patterns item reads answer
    // -99 and do not serve the previous pattern.
    current = idx;
    return idx >= 0 && idx < int32_t(patterns.size()) ? requestAnswer : -1;
  }
  static double requestPatternItem(int32_t, int32_t item) {
    // Checked before anything else, so a listed item fails for every pattern.
    for (int f : failing)
      if (f == item) return failCode;
    if (current < 0 || current >= int32_t(patterns.size())) return -99.0;
    // The item number is not checked, so each hand-made pattern must be as long as the highest
    // item asked for; flat() supplies items 0 to 56.
    return patterns[current][item];
  }
  // Replaces the patterns and returns every failure setting to its default, so nothing set for an
  // earlier fetch leaks into the next. Settings made before this call are lost.
  static void install(std::vector<std::vector<double>> p) {
    patterns = std::move(p);
    failing.clear();
    failCode = -99.0;
    requestAnswer = 57;
    qelplug::qel.requestPattern = requestPattern;
    qelplug::qel.requestPatternItem = requestPatternItem;
  }
};

// A flat form with the items the fetch and the summary read.
std::vector<double> flat(bool active, int dir, int type, int end, double stop = 0, double t1 = 0,
                         double t2 = 0) {
  // Items that are not set below read as zero, which is a successful answer and not a failure
  // code.
  std::vector<double> v(57, 0.0);
  // Exactly 1.0, since the item store takes any other number as false.
  v[0] = active ? 1.0 : 0.0;
  // Direction, 1 for bullish and -1 for bearish. The summary shows it as the sign of the type:
  // direction -1 with type 5 becomes -5.
  v[2] = dir;
  v[3] = type;
  v[4] = stop;
  v[5] = t1;
  v[6] = t2;
  // The start bar is simply 20 bars before the end, so an end of 40 gives a start of 20.
  v[10] = end - 20;
  v[11] = end;
  return v;
}

// A study instance on 50 bars (start bar 0), with an engine, whose summary is read at bar 49.
struct SummaryChart {
  StudyChart c;
  // The calculation comes first so that the lines have a value at bar 49, the last of the 50 bars,
  // before mark() and value() access it.
  SummaryChart() { c.calculate(firstBars("aapl_daily_2013.csv", 50)); }
  QelStudyInterface& sc() { return c.study->sc(); }
  // Sets every summary line to a marker, so that a row the fetch leaves alone shows.
  void mark() {
    // The text marker appears in expected rows only where the fetch must leave the text alone. A
    // row such as {Pattern, 99, "--"} thus means that the text is written while the value stays.
    for (int k = 0; k < 7; ++k) {
      sc().subgraphs[k].values[49] = 99.0f;
      sc().subgraphs[k].summaryText.set("keep");
    }
  }
  // Runs one fetch over the given patterns. The entries it fills are discarded on return, so only
  // the summary lines are left to check.
  void fetch(int list, std::vector<std::vector<double>> patterns) {
    FakeEngine::install(std::move(patterns));
    // One entry more than needed, so that data() points to a real entry even when the pattern list
    // is empty.
    std::vector<PatternEntry> buffer(FakeEngine::patterns.size() + 1);
    // The bar the fetch works at, and the one Bars is counted from: a pattern ending at 47 gives
    // 49 - 47 = 2.
    sc().index = 49;
    // The count is read from FakeEngine because the parameter was moved away by install().
    qelplug::fetchPatterns(sc(), list, int(FakeEngine::patterns.size()), buffer.data());
  }
  float value(int line) { return sc().subgraphs[line].values[49]; }
  std::string text(int line) { return sc().subgraphs[line].summaryText.c_str(); }
};

}  // namespace

TEST(PatternStudySummary, FetchesOfTheThreeListsWriteTheirRows) {
  // Same order as the subgraphs, so each name can serve as a line number.
  enum { Status, Potential, Pattern, Bars, HOP, T1, T2 };
  struct Row {
    int line;
    float value;
    const char* text;
  };
  struct Case {
    const char* what;
    // 100 selects the confirmed list, 200 the pending and 300 the potential one.
    int list;
    std::vector<std::vector<double>> patterns;
    std::vector<Row> rows;  // every other line keeps its marker
  };
  // In the first case the patterns end at 40, 47 and 48. The last is hidden, so the one ending at
  // 47 wins: two bars back is still recent, giving Status -1 with "C", and direction -1 times type
  // 5 gives Pattern -5. With an end at 46 the age is 3 and Status falls to 0, while the levels are
  // still written.
  const Case cases[] = {
      {"confirmed: the visible one that ends last, two bars ago",
       100,
       {flat(true, 1, 4, 40, 1, 2, 3), flat(true, -1, 5, 47, 110, 90, 80), flat(false, 1, 3, 48)},
       {{Status, -1, "C"}, {Pattern, -5, "BAT"}, {Bars, 2, "keep"}, {HOP, 110, "keep"},
        {T1, 90, "keep"}, {T2, 80, "keep"}}},
      {"confirmed: three bars ago is no longer recent",
       100,
       {flat(true, 1, 33, 46, 7, 8, 9)},
       {{Status, 0, " "}, {Pattern, 33, "DEEP CRAB"}, {Bars, 3, "keep"}, {HOP, 7, "keep"},
        {T1, 8, "keep"}, {T2, 9, "keep"}}},
      {"confirmed: the first of two that end on the same bar",
       100,
       {flat(true, 1, 2, 45, 1, 2, 3), flat(true, -1, 6, 45, 4, 5, 6)},
       {{Status, 0, " "}, {Pattern, 2, "BUTTERFLY"}, {Bars, 4, "keep"}, {HOP, 1, "keep"},
        {T1, 2, "keep"}, {T2, 3, "keep"}}},
      {"confirmed: none visible", 100, {flat(false, 1, 4, 49)}, {{Pattern, 99, "--"}}},
      {"pending, on the newest bar",
       200,
       {flat(true, 1, 44, 49, 10, 20, 30)},
       {{Status, 1, "p"}, {Pattern, 44, "GARTLEY 886"}, {Bars, 0, "keep"}, {HOP, 10, "keep"},
        {T1, 20, "keep"}, {T2, 30, "keep"}}},
      {"pending, hidden", 200, {flat(false, -1, 1, 49)}, {{Pattern, 99, "--"}}},
      {"potential: the last visible one", 300, {flat(true, 1, 5, 49), flat(true, -1, 3, 49)},
       {{Potential, -3, "crab"}}},
      {"potential, hidden", 300, {flat(false, -1, 3, 49)}, {{Potential, 0, "--"}}},
      {"potential: an unknown type", 300, {flat(true, 1, 9, 49)}, {{Potential, 9, "Unknown"}}},
  };
  // One chart serves all cases, so mark() has to run before each fetch; otherwise a line left over
  // from the previous case could pass for a fresh write.
  SummaryChart s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.mark();
    s.fetch(c.list, c.patterns);
    for (int line = 0; line < 7; ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      // Starts from the markers and is replaced if the case lists this line, so unexpected writes
      // fail as well as missing ones.
      Row want{line, 99.0f, "keep"};
      for (const Row& r : c.rows)
        if (r.line == line) want = r;
      EXPECT_EQ(s.value(line), want.value);
      EXPECT_EQ(s.text(line), want.text);
    }
  }
  // Without the Study Summary input the fetch writes no row.
  s.c.input(qelplug::inUseSummary, 0);
  s.mark();
  // Visible and ending on the newest bar, so with the input switched on this pattern would change
  // the summary texts.
  s.fetch(100, {flat(true, 1, 4, 49, 1, 2, 3)});
  for (int line = 0; line < 7; ++line) EXPECT_EQ(s.text(line), "keep") << line;
}

TEST(PatternStudySummary, FailedFetchesKeepWhatTheEntryHeld) {
  FakeEngine::install({flat(true, 1, 4, 40, 1, 2, 3)});
  PatternEntry e{};
  SummaryChart s;
  s.sc().index = 49;
  // Fills e with the state the later fetches start from: type 4, end 40, stop 1, targets 2 and 3.
  qelplug::fetchPatterns(s.sc(), 100, 1, &e);
  // Both are assertions because the loops below would prove nothing if this first fetch had not
  // filled the entry.
  ASSERT_TRUE(e.Active);
  ASSERT_EQ(e.Pattern, 4);

  // A failing item leaves its field as it was; the others take the new values.
  for (double code : {-99.0, -299.0}) {
    SCOPED_TRACE(code);
    // Every field checked for its old value differs in the new pattern, for instance type 4
    // against 5 and T1 2 against 12, so a kept value cannot be mistaken for a stored one.
    FakeEngine::install({flat(true, -1, 5, 45, 11, 12, 13)});
    // Has to follow install(), which empties the list.
    FakeEngine::failing = {3, 5};
    FakeEngine::failCode = code;
    // Each pass works on its own copy, so what one failure code leaves behind cannot influence the
    // next pass.
    PatternEntry f = e;
    qelplug::fetchPatterns(s.sc(), 100, 1, &f);
    EXPECT_TRUE(f.Active);
    EXPECT_EQ(f.Pattern, 4) << "item 3 failed";
    EXPECT_EQ(f.T1, 2.0) << "item 5 failed";
    EXPECT_EQ(f.PType, -1);
    EXPECT_EQ(f.PEnd, 45);
    EXPECT_EQ(f.Stop, 11.0);
    EXPECT_EQ(f.T2, 13.0);
  }

  // A refused request keeps every field and clears only the visible flag.
  for (int32_t answer : {0, -1, -2}) {
    SCOPED_TRACE(answer);
    FakeEngine::install({flat(true, -1, 5, 45, 11, 12, 13)});
    // Zero counts as a refusal just like the negative answers; the items would still answer
    // normally, so the fetch must not read them into the entry.
    FakeEngine::requestAnswer = answer;
    PatternEntry f = e;
    qelplug::fetchPatterns(s.sc(), 100, 1, &f);
    EXPECT_FALSE(f.Active);
    EXPECT_EQ(f.Pattern, 4);
    EXPECT_EQ(f.PEnd, 40);
    EXPECT_EQ(f.T1, 2.0);
  }
}

// The summary colours come from the values at the newest bar, whatever the patterns were.
TEST(PatternStudySummary, ColoursFollowTheSignOfTheValues) {
  // Record which signs have turned up, so the test cannot pass on zero values alone. They are
  // shared by the three files, and once all are true the remaining cuts are skipped.
  bool sawBull = false, sawBear = false, sawPotential = false;
  for (const char* file : {"spx_daily.csv", "eurusd_h1.csv", "btcusd_h4.csv"}) {
    const auto& all = series(file).bars;
    // Each cut ends the series at a different bar, from 1200 bars on in steps of 61, until every
    // sign has been seen or the file is used up.
    for (size_t cut = 1200; cut <= all.size() && !(sawBull && sawBear && sawPotential); cut += 61) {
      SCOPED_TRACE(std::string(file) + " " + std::to_string(cut));
      StudyChart c;
      c.calculate(std::vector<qelhost::Bar>(all.begin(), all.begin() + cut));
      // Index of the newest bar: a cut of 1200 bars ends at 1199.
      const int32_t i = int32_t(cut) - 1;
      const QelStudyInterface& sc = c.study->sc();
      const auto sub = [&](int k) -> const QelSubgraph& { return sc.subgraphs[k]; };
      // Expected background: input 59 below zero, input 58 above it, and a fixed light grey for
      // exactly zero.
      const auto bySign = [&](float v) {
        return v < 0 ? sc.inputs[59].getColour() : v > 0 ? sc.inputs[58].getColour() : qelRGB(218, 218, 218);
      };
      const float status = sub(0).values[i], pattern = sub(2).values[i], potential = sub(1).values[i];
      // Status differs from the other lines: its background is fixed, and its sign shows in the
      // primary colour instead.
      EXPECT_EQ(sub(0).summaryBackground, qelRGB(255, 255, 189));
      EXPECT_EQ(sub(0).primaryColour, status < 0   ? sc.inputs[29].getColour()
                                      : status > 0 ? sc.inputs[28].getColour()
                                                   : qelRGB(128, 128, 128));
      for (int k : {2, 3, 4, 5, 6}) EXPECT_EQ(sub(k).summaryBackground, bySign(pattern)) << k;
      EXPECT_EQ(sub(1).summaryBackground, bySign(potential));
      sawBull |= pattern > 0;
      sawBear |= pattern < 0;
      sawPotential |= potential != 0;
    }
  }
  // These fail when the data no longer contain a case, which would leave the matching colour
  // branch untested.
  EXPECT_TRUE(sawBull) << "no cut ends on a bullish pattern";
  EXPECT_TRUE(sawBear) << "no cut ends on a bearish pattern";
  EXPECT_TRUE(sawPotential) << "no cut ends with a potential pattern";
}
