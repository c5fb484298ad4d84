// The pattern figures on the recording device context: what is drawn, in which order, colour,
// width and place, for small hand-made entries.
//
// The plug-in is a shared library the tests cannot link; its two drawing units are compiled
// into the test program here, once.
#include "../../plugin/qelPatternRender.cpp"
#include "../../plugin/qelZoneLines.cpp"

#include "qelcore.h"
#include "tests/plugin/test_render_fixtures.h"

using namespace rendertest;

namespace {

constexpr ARGB kBullLeg = 0xFF006400u;     // input 28 (0, 100, 0)
constexpr ARGB kBearLeg = 0xFF800000u;     // input 29 (128, 0, 0)
constexpr ARGB kRatioLine = 0xFF808080u;   // input 33
constexpr ARGB kLabel = 0xFF002366u;       // input 37 (0, 35, 102)
constexpr ARGB kRatioLabel = 0xFF0000FFu;  // input 41

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { PrettyStub::reset(); }
};

std::vector<OpKind> kindsOf(const std::vector<DrawOp>& ops) {
  std::vector<OpKind> k;
  for (const DrawOp& op : ops) k.push_back(op.kind);
  return k;
}

// Text operations in the ratio label font (7 points, regular).
std::vector<DrawOp> ratioLabels(const Painted& p) {
  std::vector<DrawOp> out;
  for (const DrawOp& op : p.dc.opsOf(OpKind::Text))
    if (op.font.sizePoints == 7.0f && op.font.style == FontStyleRegular) out.push_back(op);
  return out;
}

std::vector<std::string> textsOf(const std::vector<DrawOp>& ops) {
  std::vector<std::string> t;
  for (const DrawOp& op : ops) t.push_back(op.text);
  return t;
}

}  // namespace

TEST_F(RenderTest, BullishGartleyDrawsLabelsFillsLegsRatioLinesAndLabelsInOrder) {
  PaintView v = baseView();
  v.pretty = PrettyStub::ratios(3);
  v.in.zoneExtension = 0;  // the figure alone
  Painted p;
  paint(p, v, {bullGartley()});
  const auto& ops = p.dc.ops();
  SCOPED_TRACE(p.dc.dump());

  // Frame: graphics, clip to the drawing rectangle, high-quality smoothing ... flush.
  ASSERT_GE(ops.size(), 5u);
  EXPECT_EQ(ops[0].kind, OpKind::BeginGraphics);
  EXPECT_EQ(ops[1].kind, OpKind::SetClip);
  EXPECT_EQ(ops[1].rect, RectF(0, 0, 4000, 1000));
  EXPECT_EQ(ops[2].kind, OpKind::SetSmoothing);
  EXPECT_EQ(ops[2].smoothing, SmoothingMode::HighQuality);
  EXPECT_EQ(ops[ops.size() - 2].kind, OpKind::Flush);
  EXPECT_EQ(ops.back().kind, OpKind::EndGraphics);

  const std::vector<DrawOp> fig(ops.begin() + 3, ops.end() - 2);
  using K = OpKind;
  const std::vector<K> expected = {K::Text, K::Text, K::Text, K::Text, K::Text, K::Text,
                                   K::FillPolygon, K::FillPolygon,
                                   K::Line, K::Line, K::Line, K::Line,
                                   K::Line, K::Line, K::Line, K::Line,
                                   K::Text, K::Text, K::Text, K::Text};
  ASSERT_EQ(kindsOf(fig), expected);

  // Point labels, then the name at B in the leg colour.
  EXPECT_EQ(textsOf({fig.begin(), fig.begin() + 6}),
            (std::vector<std::string>{"X", "A", "B", "C", "D", "Gartley"}));
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(fig[k].color, kLabel);
    EXPECT_EQ(fig[k].font.family, "Tahoma");
    EXPECT_EQ(fig[k].font.sizePoints, 9.0f);
    EXPECT_EQ(fig[k].font.style, FontStyleBold);
    EXPECT_EQ(fig[k].format.alignment, StringAlignment::Center);
  }
  EXPECT_EQ(fig[0].rect.x, 200.0f);  // X: a low, text below its anchor
  EXPECT_EQ(fig[0].rect.y, 500.0f);
  EXPECT_EQ(fig[0].format.lineAlignment, StringAlignment::Near);
  EXPECT_EQ(fig[1].rect.y, 0.0f);  // A: a high, text above
  EXPECT_EQ(fig[1].format.lineAlignment, StringAlignment::Far);
  EXPECT_EQ(fig[5].color, kBullLeg);
  EXPECT_EQ(fig[5].font.style, FontStyleRegular);
  // The name shares B's low and stands one font height below the "B".
  EXPECT_EQ(fig[5].rect.y, float(int(309 + heightOf(9))));

  // Fills X-A-B and B-C-D in the leg colour at the fill opacity, closed, alternate rule.
  const ARGB fillColour = withAlpha(kBullLeg, 15);
  EXPECT_EQ(fig[6].color, fillColour);
  EXPECT_EQ(fig[6].fillMode, FillMode::Alternate);
  EXPECT_EQ(fig[6].points, (std::vector<PointF>{{200, 500}, {300, 0}, {400, 309}, {200, 500}}));
  EXPECT_EQ(fig[7].color, fillColour);
  EXPECT_EQ(fig[7].points, (std::vector<PointF>{{400, 309}, {500, 150}, {600, 393}, {400, 309}}));

  // Legs X-A, A-B, B-C, C-D solid; ratio lines B-D, A-C, X-B, X-D dashed.
  const std::vector<std::vector<PointF>> legs = {
      {{200, 500}, {300, 0}}, {{300, 0}, {400, 309}}, {{400, 309}, {500, 150}}, {{500, 150}, {600, 393}}};
  const std::vector<std::vector<PointF>> ratios = {
      {{400, 309}, {600, 393}}, {{300, 0}, {500, 150}}, {{200, 500}, {400, 309}}, {{200, 500}, {600, 393}}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(fig[8 + k].points, legs[k]) << k;
    EXPECT_EQ(fig[8 + k].color, kBullLeg);
    EXPECT_EQ(fig[8 + k].width, 3.0f);
    EXPECT_EQ(fig[8 + k].dash, DashStyle::Solid);
    EXPECT_EQ(fig[12 + k].points, ratios[k]) << k;
    EXPECT_EQ(fig[12 + k].color, kRatioLine);
    EXPECT_EQ(fig[12 + k].width, 2.0f);
    EXPECT_EQ(fig[12 + k].dash, DashStyle::Dash);
  }

  // Ratio labels on B-D (XCDBC), A-C (the BC/AB look-up), X-B (BAXA), X-D (DAXA).
  const std::vector<DrawOp> labels(fig.begin() + 16, fig.end());
  EXPECT_EQ(textsOf(labels), (std::vector<std::string>{"1.272", "0.618", "0.618", "0.786"}));
  for (const DrawOp& op : labels) {
    EXPECT_EQ(op.color, kRatioLabel);
    EXPECT_EQ(op.font.sizePoints, 7.0f);
    EXPECT_EQ(op.format.alignment, StringAlignment::Center);
  }
  // B-D: x 400 -> 600, y 309 -> 393: x = 400 + 100, y = 100 * (84 / 200) + 309 - h / 2.
  EXPECT_EQ(labels[0].rect.x, 500.0f);
  EXPECT_FLOAT_EQ(labels[0].rect.y, 100.0f * (84.0f / 200.0f) + 309.0f - heightOf(7) / 2.0f);

  // The look-ups got the engine handle and the measured BC/AB and CD/BC ratios.
  EXPECT_EQ(PrettyStub::lastHandle, 3);
  EXPECT_DOUBLE_EQ(PrettyStub::lastA, (69.1 - 85.0) / (69.1 - 100.0));
  EXPECT_DOUBLE_EQ(PrettyStub::lastB, (60.7 - 85.0) / (69.1 - 85.0));
}

TEST_F(RenderTest, XabcdRatioLabelsFallBackInTheirOrder) {
  struct Case {
    const char* what;
    bool engine;
    double bcabAnswer, xcdbc, potBC, baxa, daxa, potDAXA;
    bool potential;
    std::vector<std::string> labels;  // B-D, A-C, X-B, X-D as drawn
  };
  const Case cases[] = {
      {"stored ratios", true, 0.618, 1.272, 0, 0.618, 0.786, 0, false, {"1.272", "0.618", "0.618", "0.786"}},
      {"look-up CD/BC", true, 0.618, 0, 0, 0.618, 0.786, 0, false, {"1.618", "0.618", "0.618", "0.786"}},
      {"potential BC", true, 0.618, 0, 0.886, 0.618, 0, 0.707, true, {"0.886", "0.618", "0.618", "0.707"}},
      {"measured X-B and X-D", true, 0.618, 1.272, 0, 0, 0, 0, false, {"1.272", "0.618", "0.618", "0.786"}},
      {"no usable look-up", true, -1.0, 1.272, 0, 0.618, 0.786, 0, false, {"0.618", "0.786"}},
      {"no engine", false, 0.618, 1.272, 0, 0.618, 0.786, 0, false, {"0.618", "0.786"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrettyStub::reset();
    PrettyStub::bcab = c.bcabAnswer;
    PaintView v = baseView();
    v.in.zoneExtension = 0;
    if (c.engine) v.pretty = PrettyStub::ratios();
    PatternEntry e = bullGartley();
    e.XCDBC = c.xcdbc;
    e.potBC = c.potBC;
    e.BAXA = c.baxa;
    e.DAXA = c.daxa;
    e.potDAXA = c.potDAXA;
    e.isPotential = c.potential;
    Painted p;
    paint(p, v, {e});
    EXPECT_EQ(textsOf(ratioLabels(p)), c.labels);
  }
}

TEST_F(RenderTest, IdealBReplacesBAndGetsItsMark) {
  PaintView v = baseView();
  v.in.zoneExtension = 0;
  PatternEntry e = bullGartley();
  e.BHASH = 70.0;  // y 300
  Painted p;
  paint(p, v, {e});
  SCOPED_TRACE(p.dc.dump());
  EXPECT_EQ(p.dc.findText("B")->rect.y, 300.0f);
  const auto solid = p.lines(DashStyle::Solid);
  ASSERT_EQ(solid.size(), 5u);
  EXPECT_EQ(solid[1].points, (std::vector<PointF>{{300, 0}, {400, 300}}));  // A-B to the ideal B
  EXPECT_EQ(solid[4].points, (std::vector<PointF>{{415, 300}, {385, 300}}));
  EXPECT_EQ(solid[4].width, 3.5f);
  EXPECT_EQ(solid[4].color, kBullLeg);
  // X-B is measured from the ideal B: (100 - 70) / (100 - 50).
  PatternEntry m = e;
  m.BAXA = 0;
  Painted q;
  paint(q, v, {m});
  EXPECT_TRUE(q.hasText("0.600"));
}

TEST_F(RenderTest, PotentialXabcdHasNoDLabelAndNoTargetLines) {
  PaintView v = baseView();
  v.pretty = PrettyStub::ratios();
  PatternEntry e = bullGartley();
  e.isPotential = true;
  e.XCDBC = 0;
  e.potBC = 1.618;
  e.potBCVal = 65.0;
  e.potAB = 1.27;
  e.potABVal = 62.0;  // labels 30 and 13 pixels apart: all three stay
  e.potDAXA = 0.786;
  e.potXA = 60.7;
  Painted p;
  paint(p, v, {e}, List::Potential);
  SCOPED_TRACE(p.dc.dump());

  EXPECT_FALSE(p.hasText("D"));
  for (const char* t : {"X", "A", "B", "C", "Gartley"}) EXPECT_TRUE(p.hasText(t)) << t;
  for (const char* t : {"T1:", "T2:", "HOP:"}) EXPECT_TRUE(p.textsStarting(t).empty()) << t;

  // The C-D leg, the B-C-D fill and the X-D ratio line still reach D, in the potential colours.
  const ARGB grey = argb(128, 128, 128);  // input 31
  const auto solid = p.lines(DashStyle::Solid);
  ASSERT_EQ(solid.size(), 4u);
  EXPECT_EQ(solid[3].points, (std::vector<PointF>{{500, 150}, {600, 393}}));
  EXPECT_EQ(solid[3].color, grey);
  const auto fills = p.dc.opsOf(OpKind::FillPolygon);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[1].points.at(2), PointF(600, 393));
  const auto dashed = p.lines(DashStyle::Dash);
  ASSERT_EQ(dashed.size(), 4u + 3u);
  EXPECT_EQ(dashed[3].points, (std::vector<PointF>{{200, 500}, {600, 393}}));
  EXPECT_EQ(dashed[3].color, argb(211, 211, 211));  // input 35
  for (size_t k = 4; k < dashed.size(); ++k) EXPECT_EQ(dashed[k].color, grey);
  EXPECT_EQ(p.dc.findText("A")->color, argb(169, 169, 169));  // input 39

  for (const char* t : {"1.618 (BC) (65.00)", "1.270 (AB) (62.00)", "0.786 (XA) (60.70)"})
    EXPECT_TRUE(p.hasText(t)) << t;
  EXPECT_TRUE(p.hasText("1.618"));  // potBC on B-D
  EXPECT_TRUE(p.textsStarting("\xE2\x98\xBC").empty());
}

TEST_F(RenderTest, ShowSwitchesHideOnlyTheirOwnFigures) {
  // An ABCD (bearish: the only bear-coloured legs), a Gartley, a Shark and a 5-0.
  PatternEntry abcd = bearABCD(100, 110);
  std::vector<PatternEntry> entries = {abcd, bullGartley(), bullShark(), bullFiveO()};
  struct Case {
    int abcd, shark, fiveO;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{0, 1, 1}, Case{1, 0, 1}, Case{1, 1, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.abcd << c.shark << c.fiveO);
    PaintView v = baseView();
    v.in.showABCD = c.abcd;
    v.in.showShark = c.shark;
    v.in.show50 = c.fiveO;
    Painted p;
    paint(p, v, entries);
    bool bearLegs = false;
    for (const DrawOp& op : p.lines(DashStyle::Solid)) bearLegs |= op.color == kBearLeg;
    EXPECT_EQ(bearLegs, c.abcd == 1);
    EXPECT_TRUE(p.hasText("Gartley"));
    EXPECT_EQ(p.hasText("Shark"), c.shark == 1);
    EXPECT_EQ(p.hasText("5-0"), c.fiveO == 1);
  }
}

TEST_F(RenderTest, LabelsAtOneHighOrLowStackOneFontHeightApart) {
  PaintView v = baseView();
  v.in.zoneExtension = 0;
  // Two bearish AB=CDs sharing B (a high at bar 30) and C (a low at bar 40).
  Painted p;
  paint(p, v, {bearABCD(10, 30), bearABCD(20, 30)});
  const auto bs = p.textsStarting("B");
  const auto cs = p.textsStarting("C");
  ASSERT_EQ(bs.size(), 2u);
  ASSERT_EQ(cs.size(), 2u);
  const float h = heightOf(9);
  EXPECT_EQ(bs[0].rect.y, 200.0f);
  EXPECT_EQ(bs[1].rect.y, float(int(200.0f - h)));
  EXPECT_EQ(bs[1].format.lineAlignment, StringAlignment::Far);
  EXPECT_EQ(cs[0].rect.y, 300.0f);
  EXPECT_EQ(cs[1].rect.y, float(int(300.0f + h)));
  EXPECT_EQ(cs[1].format.lineAlignment, StringAlignment::Near);
  // A at different bars do not stack.
  const auto as = p.textsStarting("A");
  ASSERT_EQ(as.size(), 2u);
  EXPECT_EQ(as[0].rect.y, as[1].rect.y);
  // A pivot of neither type has no stacking and stands below its anchor.
  PatternEntry odd = bearABCD(10, 30);
  odd.B.PType = 0;
  Painted q;
  paint(q, v, {odd, odd});
  const auto ob = q.textsStarting("B");
  ASSERT_EQ(ob.size(), 2u);
  EXPECT_EQ(ob[1].rect.y, 200.0f);
  EXPECT_EQ(ob[1].format.lineAlignment, StringAlignment::Near);
}

TEST_F(RenderTest, ListColoursFollowListAndDirection) {
  PatternEntry bear = bearABCD(10, 30);
  struct Case {
    List list;
    int32_t ptype;
    ARGB leg, label;
  };
  const Case cases[] = {
      {List::Confirmed, 1, kBullLeg, kLabel},
      {List::Confirmed, -1, kBearLeg, kLabel},
      {List::Pending, 1, argb(40, 40, 255), argb(0, 35, 102)},
      {List::Pending, -1, argb(40, 40, 255), argb(0, 35, 102)},
      {List::Potential, -1, argb(128, 128, 128), argb(169, 169, 169)},
  };
  for (const Case& c : cases) {
    PatternEntry e = bear;
    e.PType = c.ptype;
    Painted p;
    paint(p, baseView(), {e}, c.list);
    const auto solid = p.lines(DashStyle::Solid);
    ASSERT_EQ(solid.size(), 3u);
    EXPECT_EQ(solid[0].color, c.leg);
    EXPECT_EQ(p.dc.findText("A")->color, c.label);
  }
}

TEST_F(RenderTest, FillFollowsItsSwitchAndTheLowByteOfItsOpacity) {
  struct Case {
    int fill, opacity;
    size_t polygons;
    uint8_t alpha;
  };
  for (const Case& c : {Case{1, 15, 2, 15}, Case{0, 15, 0, 0}, Case{1, 0, 2, 0}, Case{1, 255, 2, 255},
                        Case{1, 300, 2, 44}}) {
    PaintView v = baseView();
    v.in.fill = c.fill;
    v.in.fillOpacity = c.opacity;
    Painted p;
    paint(p, v, {bullGartley()});
    const auto fills = p.dc.opsOf(OpKind::FillPolygon);
    ASSERT_EQ(fills.size(), c.polygons) << c.fill << " " << c.opacity;
    for (const DrawOp& op : fills) EXPECT_EQ(alphaOf(op.color), c.alpha);
    EXPECT_EQ(p.lines(DashStyle::Solid).size(), 4u);  // legs stay
  }
}

TEST_F(RenderTest, FiguresOutsideTheRectangleAreSkipped) {
  // Gartley: x(PStart) = 200, x(PEnd) = 600, x(PEnd + 20) = 800.
  struct Case {
    int32_t left, right, zoneExt;
    bool drawn;
  };
  const Case cases[] = {{1000, 4000, 10, true}, {1001, 4000, 10, false}, {800, 4000, 0, true},
                        {801, 4000, 0, false},  {0, 200, 10, true},      {0, 199, 10, false}};
  for (const Case& c : cases) {
    PaintView v = baseView();
    v.frame.rect = {c.left, 0, c.right, 1000};
    v.in.zoneExtension = c.zoneExt;
    Painted p;
    paint(p, v, {bullGartley()});
    EXPECT_EQ(p.hasText("Gartley"), c.drawn) << c.left << " " << c.right << " " << c.zoneExt;
  }
}

TEST_F(RenderTest, NothingIsDrawnBeforeDrawingStartsOrWithoutEntries) {
  PaintView v = baseView();
  std::vector<PatternEntry> one = {bullGartley()};
  v.started = false;
  Painted off;
  paint(off, v, one);
  EXPECT_TRUE(off.dc.ops().empty());

  v.started = true;
  PatternEntry hidden = bullGartley();
  hidden.Active = false;
  PatternEntry unknown = bullGartley();
  unknown.Pattern = 9;
  Painted none;
  paint(none, v, {hidden, unknown});
  v.lists = {};
  v.lists.confirmedCount = 5;  // no buffer
  paintPatterns(&none.dc, v);
  for (const DrawOp& op : none.dc.ops())
    EXPECT_TRUE(op.kind == OpKind::BeginGraphics || op.kind == OpKind::SetClip ||
                op.kind == OpKind::SetSmoothing || op.kind == OpKind::Flush ||
                op.kind == OpKind::EndGraphics)
        << op.describe();
}

TEST_F(RenderTest, SharkFigure) {
  PaintView v = baseView();
  v.pretty = PrettyStub::ratios();
  v.in.zoneExtension = 0;
  PatternEntry e = bullShark();
  e.XARATIO1 = 0.886;
  Painted p;
  paint(p, v, {e});
  SCOPED_TRACE(p.dc.dump());
  const auto texts = p.texts();
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 6),
            (std::vector<std::string>{"O", "X", "A", "B", "C", "Shark"}));
  EXPECT_EQ(p.dc.findText("Shark")->rect.y, float(int(200 - heightOf(9))));  // at the Shark's A
  // Fill X, B, C, A; legs O-X, X-A, A-B, B-C; ratio lines X-B, O-C, A-C.
  const auto fills = p.dc.opsOf(OpKind::FillPolygon);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].points,
            (std::vector<PointF>{{300, 500}, {500, 400}, {600, 600}, {400, 200}, {300, 500}}));
  EXPECT_EQ(p.lines(DashStyle::Solid).size(), 4u);
  const auto dashed = p.lines(DashStyle::Dash);
  ASSERT_EQ(dashed.size(), 3u);
  EXPECT_EQ(dashed[1].points, (std::vector<PointF>{{200, 100}, {600, 600}}));
  EXPECT_EQ(textsOf(ratioLabels(p)), (std::vector<std::string>{"1.130", "0.886", "1.618"}));

  e.XARATIO1 = 0;
  PrettyStub::dedc = -2.0;  // a failed look-up: no ratio labels at all
  Painted q;
  paint(q, v, {e});
  EXPECT_TRUE(ratioLabels(q).empty());
}

TEST_F(RenderTest, FiveOFigure) {
  PaintView v = baseView();
  v.pretty = PrettyStub::ratios();
  v.in.zoneExtension = 0;
  Painted p;
  paint(p, v, {bullFiveO()});
  SCOPED_TRACE(p.dc.dump());
  const auto texts = p.texts();
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 7),
            (std::vector<std::string>{"O", "X", "A", "B", "C", "D", "5-0"}));
  EXPECT_EQ(p.dc.findText("5-0")->rect.y, float(int(400 + heightOf(9))));  // at the 5-0's C
  const auto fills = p.dc.opsOf(OpKind::FillPolygon);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].points, (std::vector<PointF>{{300, 100}, {500, 50}, {700, 200}, {600, 400},
                                                  {400, 500}, {300, 100}}));
  EXPECT_EQ(p.lines(DashStyle::Solid).size(), 5u);
  EXPECT_EQ(p.lines(DashStyle::Dash).size(), 3u);
  // c on X-B, d on A-C, 0.5 on B-D.
  EXPECT_EQ(textsOf(ratioLabels(p)), (std::vector<std::string>{"1.618", "1.618", "0.500"}));
  EXPECT_DOUBLE_EQ(PrettyStub::lastA, (90.0 - 50.0) / (90.0 - 40.0));
  EXPECT_DOUBLE_EQ(PrettyStub::lastB, (95.0 - 50.0) / (90.0 - 50.0));

  PrettyStub::cdbc = 0.0;
  PrettyStub::deda = 0.0;
  Painted q;
  paint(q, v, {bullFiveO()});
  EXPECT_TRUE(ratioLabels(q).empty());
}

TEST_F(RenderTest, AbcdRatioLabelsFromTheRealLibrary) {
  const int32_t h = initEngine();
  ASSERT_GE(h, 0);
  PaintView v = baseView();
  v.in.zoneExtension = 0;
  v.pretty.engine = true;
  v.pretty.handle = h;
  v.pretty.bcab = getPrettyBCAB;
  v.pretty.cdbc = getPrettyCDBC;
  // BC/AB = (80 - 70) / (80 - 60) = 0.5 with CD/BC 0: the library gives 0.5 and 2.0.
  PatternEntry e = bearABCD(10, 30);
  e.CDBC = 0.0;
  Painted p;
  paint(p, v, {e});
  EXPECT_EQ(textsOf(ratioLabels(p)), (std::vector<std::string>{"2.000", "0.500"}));
  closeEngine(h);
}

TEST_F(RenderTest, AbcdLookUpGetsZeroForAFlatLeg) {
  PaintView v = baseView();
  v.in.zoneExtension = 0;
  v.pretty = PrettyStub::ratios();
  PatternEntry e = bearABCD(10, 30);
  Painted p;
  paint(p, v, {e});
  EXPECT_DOUBLE_EQ(PrettyStub::lastA, (80.0 - 70.0) / (80.0 - 60.0));
  EXPECT_DOUBLE_EQ(PrettyStub::lastB, 2.0);  // the entry's CD/BC
  EXPECT_EQ(textsOf(ratioLabels(p)), (std::vector<std::string>{"1.618", "0.618"}));
  e.C.PValue = e.B.PValue;
  Painted q;
  paint(q, v, {e});
  EXPECT_EQ(PrettyStub::lastA, 0.0);
}

TEST_F(RenderTest, EveryPaintStartsAfresh) {
  // Label stacks and the last-drawn end do not carry over from one paint to the next.
  PaintView v = baseView();
  v.in.autoExtend = 1;
  std::vector<PatternEntry> entries = {bearABCD(10, 30), bearABCD(20, 30)};
  v.lists.confirmed = entries.data();
  v.lists.confirmedCount = 2;
  RecordingDeviceContext dc;
  paintPatterns(&dc, v);
  const std::string first = dc.dump();
  dc.clear();
  paintPatterns(&dc, v);
  EXPECT_EQ(dc.dump(), first);
}

// A picture of one pattern: it is drawn in full and last; the others faint (legs and fill in
// their colours made light, no labels, ratio lines or zones) or not at all.
TEST_F(RenderTest, ThePatternAPictureIsOfIsDrawnInFullTheOthersFaintOrNot) {
  PatternEntry mine = bearABCD(10, 30), other = bearABCD(40, 60);
  mine.ID = 7;
  mine.T1 = 75;
  other.ID = 8;
  other.T1 = 77;
  for (OthersStyle style : {OthersStyle::Faint, OthersStyle::None}) {
    PaintView v = baseView();
    v.selection = {QEL_LIST_CONFIRMED, 7.0, style};
    Painted p;
    paint(p, v, {mine, other});
    // One pattern's zone labels and letters only.
    EXPECT_EQ(p.textsStarting("T1: (").size(), 1u);
    EXPECT_TRUE(p.hasText("T1: (75.00)"));
    int letters = 0;
    for (const std::string& t : p.texts()) letters += t == "A" ? 1 : 0;
    EXPECT_EQ(letters, 1);
    const auto solid = p.lines(DashStyle::Solid);
    if (style == OthersStyle::None) {
      ASSERT_EQ(solid.size(), 3u);
    } else {
      // The other's three legs come first, faint; then the pattern's own, in full colour.
      ASSERT_EQ(solid.size(), 6u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_LT(qelgfx::alphaOf(solid[k].color), 0x80) << k;
        EXPECT_EQ(solid[k].color & 0xFFFFFFu, kBearLeg & 0xFFFFFFu);
      }
    }
    EXPECT_EQ(solid.back().color, kBearLeg);
  }
  // The same ID in another list is another pattern.
  PaintView v = baseView();
  v.selection = {QEL_LIST_PENDING, 7.0, OthersStyle::None};
  Painted p;
  paint(p, v, {mine, other});
  EXPECT_TRUE(p.dc.opsOf(OpKind::Text).empty());
}
