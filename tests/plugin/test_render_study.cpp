// The drawing callback's view of a study: persistent slots, buffers, inputs and the host's
// region-0 conversions, and the figures on the Cairo layer.
#include <map>
#include <memory>

#include "../../plugin/qelPatternSettings.h"
#include "../../plugin/qelPatternStudy.h"
#include "platform/qelGfxCairo.h"
#include "tests/plugin/test_render_fixtures.h"

using namespace rendertest;

namespace {

// A study record with working persistent slots and the test's conversions.
struct StudyHost {
  std::map<int32_t, int32_t> ints;
  std::map<int32_t, double> doubles;
  std::map<int32_t, void*> pointers;
  std::unique_ptr<QelStudyInterface> sc = std::make_unique<QelStudyInterface>();

  StudyHost() {
    QelStudyInterface& s = *sc;
    s.hostData = this;
    s.persistentInt = [](QelStudyInterface& r, int32_t k) { return &host(r).ints[k]; };
    s.persistentDouble = [](QelStudyInterface& r, int32_t k) { return &host(r).doubles[k]; };
    s.persistentPointer = [](QelStudyInterface& r, int32_t k) { return &host(r).pointers[k]; };
    s.barIndexToX = [](const QelStudyInterface&, int32_t i) { return testX(i); };
    s.priceToY = [](const QelStudyInterface&, float p) { return testY(p); };
    s.drawingRect = {0, 0, 4000, 1000};
    for (int k = 0; k < kPatternInputs; ++k) {
      s.inputs[k].kind = kPatternInputDecls[k].kind;
      s.inputs[k].value = kPatternInputDecls[k].value;
    }
  }
  static StudyHost& host(const QelStudyInterface& r) { return *static_cast<StudyHost*>(r.hostData); }
};

}  // namespace

TEST(RenderStudy, ViewComesFromSlotsBuffersInputsAndConversions) {
  PrettyStub::reset();
  StudyHost h;
  QelStudyInterface& sc = *h.sc;
  sc.index = 205;
  h.ints[piStarted] = 1;
  h.ints[piHandle] = 4;
  h.ints[piStartBar] = 5;
  h.ints[piDecimals] = 3;
  std::vector<PatternEntry> confirmed = {bullGartley()};
  PatternEntry pending = bearABCD(10, 30);
  PatternEntry potential{};
  h.pointers[ppConfirmed] = confirmed.data();
  h.pointers[ppPending] = &pending;
  h.pointers[ppPotential] = &potential;
  h.ints[piConfirmedDraw] = 1;
  h.ints[piPendingDraw] = 7;  // never read past the one-entry buffer
  h.ints[piPotentialDraw] = -2;
  sc.inputs[inZoneExtension].value = 4;
  sc.inputs[inLegThickness].value = 1.25;

  QELBinding binding{};
  binding.getPrettyBCAB = PrettyStub::fBCAB;
  binding.getPrettyCDBC = PrettyStub::fCDBC;

  const PaintView v = paintViewOf(sc, binding);
  EXPECT_TRUE(v.started);
  EXPECT_TRUE(v.pretty.engine);
  EXPECT_EQ(v.pretty.handle, 3);
  EXPECT_EQ(v.frame.x(10), testX(15));  // engine bar + start bar
  EXPECT_EQ(v.frame.currentEngineBar(), 200);
  EXPECT_EQ(v.lists.confirmedCount, 1);
  EXPECT_EQ(v.lists.pendingCount, 1);
  EXPECT_EQ(v.lists.potentialCount, 0);
  EXPECT_EQ(v.in.zoneExtension, 4);
  EXPECT_EQ(v.in.legThickness, 1.25f);
  EXPECT_EQ(v.in.bullLeg, qelRGB(0, 100, 0));

  RecordingDeviceContext dc;
  paintStudyPatterns(sc, &dc, binding);
  const DrawOp* x = dc.findText("X");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->rect.x, float(testX(15)));
  ASSERT_NE(dc.findText("T1: (75.000)"), nullptr) << dc.dump();
  EXPECT_EQ(PrettyStub::lastHandle, 3);
  // The pending AB=CD is drawn too, in the pending leg colour.
  bool pendingLegs = false;
  for (const DrawOp& op : dc.opsOf(OpKind::Line)) pendingLegs |= op.color == argb(40, 40, 255);
  EXPECT_TRUE(pendingLegs);

  // Before drawing has started nothing at all happens on the device context.
  h.ints[piStarted] = 0;
  RecordingDeviceContext none;
  paintStudyPatterns(sc, &none, binding);
  EXPECT_TRUE(none.ops().empty());
}

TEST(RenderStudy, DefaultSettingsAreTheDeclaredDefaults) {
  const PaintSettings s = defaultPaintSettings();
  EXPECT_EQ(s.zoneExtension, 10);
  EXPECT_EQ(s.targetExtension, 10);
  EXPECT_EQ(s.fillOpacity, 15);
  EXPECT_EQ(s.terminalFontSize, 22);
  EXPECT_EQ(s.labelFontSize, 9);
  EXPECT_EQ(s.ratioFontSize, 7);
  EXPECT_EQ(s.reverseOpacity, 160);
  EXPECT_EQ(s.potentialRatioLine, qelRGB(211, 211, 211));
  EXPECT_EQ(s.zoneText, qelRGB(79, 79, 79));
  EXPECT_EQ(s.ratioLineThickness, 1.5f);
  EXPECT_EQ(s.autoExtend, 0);
}

TEST(RenderStudy, CairoShowsLegsFillsAndTheTerminalMark) {
  std::string error;
  auto surface = CairoSurface::create(SurfaceFormat::Png, 1000, 1000, "", error);
  ASSERT_NE(surface, nullptr) << error;
  {
    Graphics bg(surface->deviceContext());
    bg.fillRectangle(SolidBrush(0xFFFFFFFFu), RectF(0, 0, 1000, 1000));
  }
  PaintView v = baseView();
  v.frame.rect = {0, 0, 1000, 1000};
  v.in.fillOpacity = 255;
  PatternEntry e = bullGartley();
  e.Terminal = 30.0;  // y 700, clear of the figure
  e.TerminalBar = 80;  // x 900
  v.lists.confirmed = &e;
  v.lists.confirmedCount = 1;
  paintPatterns(surface->deviceContext(), v);

  auto near = [](ARGB a, ARGB b) {
    auto d = [](int p, int q) { return std::abs(p - q) <= 40; };
    return d(redOf(a), redOf(b)) && d(greenOf(a), greenOf(b)) && d(blueOf(a), blueOf(b));
  };
  const ARGB leg = 0xFF006400u;
  // Along the X-A leg (200,500) -> (300,0) and the C-D leg (500,150) -> (600,393).
  EXPECT_TRUE(near(surface->pixel(250, 250), leg)) << std::hex << surface->pixel(250, 250);
  EXPECT_TRUE(near(surface->pixel(550, 272), leg)) << std::hex << surface->pixel(550, 272);
  // Inside the opaque X-A-B fill, away from every line and label.
  EXPECT_TRUE(near(surface->pixel(300, 300), leg)) << std::hex << surface->pixel(300, 300);
  // Outside the figure the background stays.
  EXPECT_EQ(surface->pixel(50, 950), 0xFFFFFFFFu);
  // Some magenta of the terminal mark around its place.
  bool magenta = false;
  for (int y = 680; y < 720 && !magenta; ++y)
    for (int x = 880; x < 920 && !magenta; ++x) magenta = near(surface->pixel(x, y), 0xFFFF00FFu);
  EXPECT_TRUE(magenta);
}
