// Zone lines, their labels and the terminal-bar mark on the recording device context.
#include "tests/plugin/test_render_fixtures.h"

using namespace rendertest;

namespace {

constexpr ARGB kZoneBull = 0xFF006400u;  // input 45 (0, 100, 0)
constexpr ARGB kZoneBear = 0xFF800000u;  // input 46 (128, 0, 0)
constexpr ARGB kZoneText = 0xFF4F4F4Fu;  // input 48 (79, 79, 79)

// Zone labels contain " (" followed by the level; ratio labels and point labels do not.
std::vector<DrawOp> zoneLabels(const Painted& p) {
  std::vector<DrawOp> out;
  for (const DrawOp& op : p.dc.opsOf(OpKind::Text))
    if (op.text.find(" (") != std::string::npos || op.text.find("(BC)") != std::string::npos)
      out.push_back(op);
  return out;
}

std::vector<std::string> textsOf(const std::vector<DrawOp>& ops) {
  std::vector<std::string> t;
  for (const DrawOp& op : ops) t.push_back(op.text);
  return t;
}

// The dashed horizontal lines that start at the anchor's x.
std::vector<DrawOp> zoneLines(const Painted& p, float anchorX) {
  std::vector<DrawOp> out;
  for (const DrawOp& op : p.lines(DashStyle::Dash))
    if (op.points[0].x == anchorX && op.points[0].y == op.points[1].y) out.push_back(op);
  return out;
}

const DrawOp* lineAtY(const std::vector<DrawOp>& lines, float y) {
  for (const DrawOp& op : lines)
    if (op.points[0].y == y) return &op;
  return nullptr;
}

}  // namespace

TEST(ZoneLines, BullishGartleyTargetsAndStopWithFourDecimals) {
  PaintView v = baseView();
  v.frame.decimals = 4;
  // A finer price scale for the levels near 1: y = 1000 - 500 * price.
  v.frame.priceToY = [](float p) { return int32_t(std::lround(1000.0 - 500.0 * double(p))); };
  PatternEntry e = bullGartley();
  e.T1 = 1.2;
  e.T2 = 1.3;
  e.Stop = 0.9;
  Painted p;
  paint(p, v, {e});
  SCOPED_TRACE(p.dc.dump());

  const auto labels = zoneLabels(p);
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(textsOf({labels.begin(), labels.begin() + 3}),
            (std::vector<std::string>{"T1: (1.2000)", "T2: (1.3000)", "HOP: (0.9000)"}));
  const auto lines = zoneLines(p, 600);  // anchored at D, bar 50
  ASSERT_GE(lines.size(), 3u);
  struct Want {
    float y;
    ARGB colour;
    float endX;
  };
  // Targets reach 10 + 10 bars past D in the bullish colour; the stop 10 bars in the bearish.
  const Want want[] = {{400, kZoneBull, 800}, {350, kZoneBull, 800}, {550, kZoneBear, 700}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(lines[k].points[0], PointF(600, want[k].y)) << k;
    EXPECT_EQ(lines[k].points[1], PointF(want[k].endX, want[k].y)) << k;
    EXPECT_EQ(lines[k].color, want[k].colour) << k;
    EXPECT_EQ(lines[k].width, 2.5f);
    // Label: left-aligned, its top-left corner 5 pixels past the line's end, centred on it.
    EXPECT_EQ(labels[k].rect.x, want[k].endX + 5) << k;
    EXPECT_EQ(labels[k].rect.y, float(int(want[k].y - heightOf(9) / 2))) << k;
    EXPECT_EQ(labels[k].format.alignment, StringAlignment::Near);
    EXPECT_EQ(labels[k].format.lineAlignment, StringAlignment::Near);
    EXPECT_EQ(labels[k].color, kZoneText);
    EXPECT_EQ(labels[k].font.sizePoints, 9.0f);
  }
}

TEST(ZoneLines, KindsDrawTheirLevelsInOrder) {
  struct Case {
    const char* what;
    PatternEntry e;
    std::vector<std::string> labels;
  };
  PatternEntry gartley = bullGartley();
  gartley.XABCD = 1.272;  // (B - A) * 1.272 + C = 45.6952, clear of the stop's label
  PatternEntry shark = bullShark();
  PatternEntry sharkLow = bullShark();
  sharkLow.XARATIO = 0.886;
  PatternEntry potentialShark = bullShark();
  potentialShark.isPotential = true;
  PatternEntry potentialAbcd = bearABCD(10, 30);
  potentialAbcd.isPotential = true;
  potentialAbcd.T1 = 50;
  PatternEntry abcd = bearABCD(10, 30);
  abcd.T1 = 75;
  abcd.T2 = 60;
  abcd.Stop = 95;
  const Case cases[] = {
      {"XABCD", gartley,
       {"T1: (75.00)", "T2: (80.00)", "HOP: (55.00)", "1.272 AB=CD (45.70)", "1.272 (BC) (64.78)",
        "0.786 (XA) (60.70)"}},
      {"Shark above 0.886", shark,
       {"T1: (55.00)", "T2: (65.00)", "HOP: (35.00)", "1.130 (OB) (45.00)", "0.886 (OB) (47.00)",
        "1.618 (AB) (92.36)"}},
      {"Shark at 0.886", sharkLow,
       {"T1: (55.00)", "T2: (65.00)", "HOP: (35.00)", "0.886 (OB) (45.00)", "1.618 (AB) (92.36)"}},
      {"potential Shark", potentialShark, {"1.130 (OB) (45.00)", "0.886 (OB) (47.00)", "1.618 (AB) (92.36)"}},
      {"5-0", bullFiveO(),
       {"T1: (85.00)", "T2: (90.00)", "HOP: (70.00)", "0.500(BC) (77.50)", "AB=CD (75.00)"}},
      {"ABCD", abcd, {"T1: (75.00)", "T2: (60.00)", "HOP: (95.00)", "AB=CD (90.00)", "1.618 (BC) (86.18)"}},
      {"potential ABCD", potentialAbcd, {"AB=CD (90.00)", "1.618 (BC) (86.18)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Painted p;
    paint(p, baseView(), {c.e});
    EXPECT_EQ(textsOf(zoneLabels(p)), c.labels) << p.dc.dump();
  }
}

TEST(ZoneLines, OverlappingLabelsAreLeftOutWhileTheirLinesStay) {
  // T1 at y 500; T2 `gap` pixels below. The zone font is 9 points: f = 14.4 pixels. Plain labels
  // give way under f - 3 = 11.4 pixels, boxed (reverse) labels at f + 1 = 15.4 or less.
  struct Case {
    int reverse;
    int gap;
    bool secondLabel;
  };
  const Case cases[] = {{0, 0, false},  {0, 11, false}, {0, 12, true},  {1, 12, false},
                        {1, 15, false}, {1, 16, true},  {0, -11, false}, {0, -12, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reverse " << c.reverse << " gap " << c.gap);
    PaintView v = baseView();
    v.in.reverseLabels = c.reverse;
    PatternEntry e = bearABCD(10, 30);
    e.T1 = 50.0;
    e.T2 = 50.0 - c.gap / 10.0;
    e.Stop = 20.0;
    Painted p;
    paint(p, v, {e});
    const auto lines = zoneLines(p, 600);  // anchored at D, bar 50
    ASSERT_NE(lineAtY(lines, float(500 + c.gap)), nullptr);
    EXPECT_TRUE(!p.textsStarting("T1:").empty());
    EXPECT_EQ(!p.textsStarting("T2:").empty(), c.secondLabel);
    EXPECT_FALSE(p.textsStarting("HOP:").empty());
    // A host that lays the labels out itself gets them all.
    v.hostPlacesTexts = true;
    Painted all;
    paint(all, v, {e});
    EXPECT_FALSE(all.textsStarting("T2:").empty());
  }
}

TEST(ZoneLines, ReverseLabelsSitOnABoxInTheLineColour) {
  PaintView v = baseView();
  v.in.reverseLabels = 1;
  v.in.reverseOpacity = 160 + 256;  // only the low 8 bits count
  PatternEntry e = bearABCD(10, 30);
  e.T1 = 50.0;
  e.Stop = 20.0;
  Painted p;
  paint(p, v, {e});
  SCOPED_TRACE(p.dc.dump());
  const auto& ops = p.dc.ops();
  for (const char* prefix : {"T1:", "HOP:"}) {
    size_t k = 0;
    while (k < ops.size() && !(ops[k].kind == OpKind::Text && ops[k].text.rfind(prefix, 0) == 0)) ++k;
    ASSERT_LT(k, ops.size()) << prefix;
    ASSERT_GT(k, 0u);
    const DrawOp& box = ops[k - 1];
    ASSERT_EQ(box.kind, OpKind::FillRectangle) << prefix;
    // Bearish: targets in the bearish colour, the stop in the bullish one.
    EXPECT_EQ(box.color, withAlpha(prefix[0] == 'T' ? kZoneBear : kZoneBull, 160)) << prefix;
    EXPECT_EQ(box.rect, ops[k].textBox) << prefix;
    EXPECT_EQ(ops[k].color, 0xFFFFFFFFu) << prefix;
  }
}

TEST(ZoneLines, ZeroExtensionDrawsNoZonesVerticalLineOrMark) {
  PatternEntry gartley = bullGartley();
  PatternEntry shark = bullShark();
  PatternEntry fiveO = bullFiveO();
  PatternEntry abcd = bearABCD(10, 30);
  std::vector<PatternEntry> entries = {gartley, shark, fiveO, abcd};
  for (PatternEntry& e : entries) {
    e.Terminal = 58.0;
    e.TerminalBar = 52;
  }
  PaintView v = baseView();
  v.in.verticalLine = 1;
  v.in.autoExtend = 1;
  v.in.zoneExtension = 1;
  Painted on;
  paint(on, v, entries);
  ASSERT_FALSE(zoneLabels(on).empty());
  ASSERT_FALSE(on.lines(DashStyle::Dot).empty());
  ASSERT_FALSE(on.textsStarting(kTerminalMark).empty());

  v.in.zoneExtension = 0;
  Painted off;
  paint(off, v, entries);
  EXPECT_TRUE(zoneLabels(off).empty());
  EXPECT_TRUE(off.lines(DashStyle::Dot).empty());
  EXPECT_TRUE(off.textsStarting(kTerminalMark).empty());
  // Only the figures' ratio lines are dashed: 4 + 3 + 3 + 2.
  EXPECT_EQ(off.lines(DashStyle::Dash).size(), 12u);
}

TEST(ZoneLines, ZeroLevelDrawsNoLineButPullsTheVerticalLineToZero) {
  PaintView v = baseView();
  v.in.verticalLine = 1;
  PatternEntry e = bullGartley();
  e.T2 = 0.0;
  Painted p;
  paint(p, v, {e});
  SCOPED_TRACE(p.dc.dump());
  EXPECT_TRUE(p.textsStarting("T2:").empty());
  EXPECT_EQ(lineAtY(zoneLines(p, 600), 1000.0f), nullptr);  // y(0)
  const auto dots = p.lines(DashStyle::Dot);
  ASSERT_EQ(dots.size(), 1u);
  // From the highest level (T1 75) to the lowest (0), at D, 0.5 thinner than the zone lines.
  EXPECT_EQ(dots[0].points, (std::vector<PointF>{{600, 250}, {600, 1000}}));
  EXPECT_EQ(dots[0].color, kZoneBull);
  EXPECT_EQ(dots[0].width, 2.0f);
}

TEST(ZoneLines, VerticalLineOfAPotentialXabcdUsesThePotentialColour) {
  PaintView v = baseView();
  v.in.verticalLine = 1;
  PatternEntry e = bullGartley();
  e.isPotential = true;
  e.potBC = 1.618;
  e.potBCVal = 65.0;
  e.potDAXA = 0.786;
  e.potXA = 60.7;
  Painted p;
  paint(p, v, {e}, List::Potential);
  const auto dots = p.lines(DashStyle::Dot);
  ASSERT_EQ(dots.size(), 1u);
  // Only the drawn levels count: 65 and 60.7, not the absent AB level or the start values.
  EXPECT_EQ(dots[0].points, (std::vector<PointF>{{600, 350}, {600, 393}}));
  EXPECT_EQ(dots[0].color, argb(128, 128, 128));

  // With no level at all there is nothing to join.
  e.potBC = e.potDAXA = 0;
  Painted q;
  paint(q, v, {e}, List::Potential);
  EXPECT_TRUE(q.lines(DashStyle::Dot).empty());
}

TEST(ZoneLines, LengthFollowsExtensionAutoExtendAndTheCurrentBar) {
  // Gartley shifted so D lies at `dBar`; current bar 200, start bar 0.
  struct Case {
    int32_t dBar;
    int auto_;
    int32_t levelEnd, targetEnd;  // end bars of the e lines and of the target lines
  };
  const Case cases[] = {
      {150, 1, 200, 200},  // 50 bars to the current bar: every line 50 long
      {50, 1, 150, 200},   // 150 bars: capped at 10 * 10 for e lines, 150 < 10 * 20 for targets
      {50, 0, 60, 70},     // plain extensions
      {195, 0, 205, 210},  // targets end 10 bars past the current bar
      {195, 1, 205, 210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "D " << c.dBar << " auto " << c.auto_);
    PaintView v = baseView();
    v.in.autoExtend = c.auto_;
    PatternEntry e = bullGartley();
    const int32_t shift = c.dBar - e.D.PBar;
    for (QELPivotEntry* q : {&e.X, &e.A, &e.B, &e.C, &e.D}) q->PBar += shift;
    e.PStart += shift;
    e.PEnd += shift;
    Painted p;
    paint(p, v, {e});
    const auto lines = zoneLines(p, float(testX(c.dBar)));
    ASSERT_EQ(lines.size(), 6u);
    for (size_t k = 0; k < lines.size(); ++k) {
      const int32_t end = k < 2 ? c.targetEnd : c.levelEnd;
      EXPECT_EQ(lines[k].points[1].x, float(testX(end))) << k;
    }
  }
}

TEST(ZoneLines, AutoExtendReachesTheEndOfTheConfirmedPatternDrawnBefore) {
  // The second pattern measures from the first one's end, which lies behind its own D, so its
  // lines keep their plain length; the pending pattern measures from the last confirmed end.
  PaintView v = baseView();
  v.in.autoExtend = 1;
  PatternEntry first = bullGartley();  // D at 50
  PatternEntry second = bullGartley();
  for (QELPivotEntry* q : {&second.X, &second.A, &second.B, &second.C, &second.D}) q->PBar += 10;
  second.PStart += 10;
  second.PEnd += 10;  // D at 60
  Painted p;
  std::vector<PatternEntry> confirmed = {first, second};
  PatternEntry pending = bullGartley();
  for (QELPivotEntry* q : {&pending.X, &pending.A, &pending.B, &pending.C, &pending.D}) q->PBar -= 40;
  pending.PStart -= 40;
  pending.PEnd -= 40;  // D at 10: 50 bars before the last confirmed end (60)
  v.lists.pending = &pending;
  v.lists.pendingCount = 1;
  paint(p, v, confirmed);
  const auto a = zoneLines(p, float(testX(50)));
  const auto b = zoneLines(p, float(testX(60)));
  const auto c = zoneLines(p, float(testX(10)));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(a.back().points[1].x, float(testX(150)));  // current bar 200: 10 * 10 bars
  EXPECT_EQ(b.back().points[1].x, float(testX(70)));   // its plain 10 bars
  EXPECT_EQ(c.back().points[1].x, float(testX(60)));   // to the last confirmed end
}

TEST(ZoneLines, TerminalMarkForShark_Abcd_AndConfirmedXabcdOnly) {
  struct Case {
    const char* what;
    PatternEntry e;
    double terminal;
    int32_t bar;
    bool mark;
  };
  PatternEntry potential = bullGartley();
  potential.isPotential = true;
  PatternEntry potentialAbcd = bearABCD(10, 30);
  potentialAbcd.isPotential = true;
  const Case cases[] = {
      {"XABCD", bullGartley(), 58.0, 52, true},
      {"ABCD", bearABCD(10, 30), 58.0, 52, true},
      {"potential ABCD", potentialAbcd, 58.0, 52, true},
      {"Shark", bullShark(), 58.0, 52, true},
      {"5-0", bullFiveO(), 58.0, 52, false},
      {"potential XABCD", potential, 58.0, 52, false},
      {"no level", bullGartley(), 0.0, 52, false},
      {"no bar", bullGartley(), 58.0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatternEntry e = c.e;
    e.Terminal = c.terminal;
    e.TerminalBar = c.bar;
    Painted p;
    paint(p, baseView(), {e});
    const auto marks = p.textsStarting(kTerminalMark);
    ASSERT_EQ(marks.size(), c.mark ? 1u : 0u);
    if (!c.mark) continue;
    const DrawOp& m = marks[0];
    EXPECT_EQ(m.text, "\u263C");
    EXPECT_EQ(m.color, 0xFFFF00FFu);
    EXPECT_EQ(m.font.family, "Tahoma");
    EXPECT_EQ(m.font.sizePoints, 22.0f);
    EXPECT_EQ(m.font.style, FontStyleBold);
    EXPECT_EQ(m.format.alignment, StringAlignment::Center);
    EXPECT_EQ(m.rect.x, 620.0f);  // x(52)
    EXPECT_FLOAT_EQ(m.rect.y, 420.0f - heightOf(22) / 2);
  }
}

TEST(ZoneLines, LastDrawnEndFollowsEveryFigureCallButNotASwitchedOffType) {
  // The figure of a confirmed pattern is called even when it lies outside the rectangle (it
  // culls itself), so its end becomes the last-drawn end; a type switched off by its show input
  // gets no figure call and leaves the end as it was. The visible pattern behind it measures
  // its auto-extended zone lines from that end: its plain 10 bars when the end lies behind its
  // D, up to the current bar when no end was set.
  PatternEntry shifted = bullGartley();  // D at 140
  for (QELPivotEntry* q : {&shifted.X, &shifted.A, &shifted.B, &shifted.C, &shifted.D}) q->PBar += 90;
  shifted.PStart += 90;
  shifted.PEnd += 90;
  PatternEntry abcdBefore = bearABCD(10, 30);  // ends at 50
  struct Case {
    const char* what;
    int32_t showABCD;
    int32_t firstType;
    int32_t lineEnd;  // host bar where the visible pattern's zone lines end
  };
  const Case cases[] = {
      {"culled XABCD before it", 1, 4, 150},
      {"culled ABCD before it", 1, 1, 150},
      {"switched-off ABCD before it", 0, 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaintView v = baseView();
    v.in.autoExtend = 1;
    v.in.showABCD = c.showABCD;
    v.frame.rect = {1200, 0, 4000, 1000};  // x(70) + 200 lies left of it: the first is culled
    PatternEntry first = c.firstType == 1 ? abcdBefore : bullGartley();
    Painted p;
    paint(p, v, {first, shifted});
    const auto lines = zoneLines(p, float(testX(140)));
    ASSERT_FALSE(lines.empty()) << p.dc.dump();
    EXPECT_EQ(lines.back().points[1].x, float(testX(c.lineEnd)));
    EXPECT_TRUE(zoneLines(p, float(testX(50))).empty()) << "the first figure draws nothing";
  }
}
