// The GDI+ device context: pens with dash styles, alpha brushes, the alternate fill rule, clip,
// text in Tahoma with the sans-serif fallback, a failed call that leaves its status and lets the
// paint go on; and a chart drawn through it, whose pixels show a confirmed pattern's legs in the
// leg colour and the candles in theirs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "platform/qelGfxGdiplus.h"
#include "host/runtime/qelHost.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "tests/support/testdata.h"
#include "tests/windows/winSupport.h"

using namespace qelgfx;

namespace {

constexpr ARGB kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

struct Canvas {
  std::unique_ptr<GdiplusSurface> s;
  Canvas(int w = 200, int h = 120) {
    std::string error;
    s = GdiplusSurface::create(SurfaceFormat::Png, w, h, "", error);
    EXPECT_TRUE(s) << error;
    Graphics g(s->deviceContext());
    g.fillRectangle(SolidBrush(kWhite), RectF(0, 0, float(w), float(h)));
  }
  ARGB at(int x, int y) const { return s->pixel(x, y); }
  int count(ARGB c, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y) == c;
    return n;
  }
};

bool similar(ARGB a, ARGB b, int tol) {
  return std::abs(int(redOf(a)) - redOf(b)) <= tol && std::abs(int(greenOf(a)) - greenOf(b)) <= tol &&
         std::abs(int(blueOf(a)) - blueOf(b)) <= tol;
}

}  // namespace

TEST(Gdiplus, PensDashStylesAndAlphaBrushes) {
  Canvas c;
  {
    Graphics g(c.s->deviceContext());
    EXPECT_EQ(g.drawLine(Pen(kRed, 1), 0.0f, 10.5f, 200.0f, 10.5f), Status::Ok);
    EXPECT_EQ(g.drawLine(Pen(kRed, 2, DashStyle::Dash), 0.0f, 30.0f, 200.0f, 30.0f), Status::Ok);
    EXPECT_EQ(g.drawLine(Pen(kRed, 2, DashStyle::Dot), 0.0f, 50.0f, 200.0f, 50.0f), Status::Ok);
    EXPECT_EQ(g.drawLine(Pen(kRed, 2, std::vector<float>{5, 5}), 0.0f, 70.0f, 200.0f, 70.0f), Status::Ok);
    EXPECT_EQ(g.fillRectangle(SolidBrush(withAlpha(kBlue, 128)), RectF(0, 90, 50, 20)), Status::Ok);
  }
  EXPECT_EQ(c.count(kRed, 0, 10, 200, 11), 200);  // solid: the whole row
  const int dash = c.count(kRed, 0, 29, 200, 30), dot = c.count(kRed, 0, 49, 200, 50),
            custom = c.count(kRed, 0, 69, 200, 70);
  // Dash 3 on 1 off, dot 1 on 1 off, custom 1 on 1 off: in pen widths.
  EXPECT_NEAR(dash, 150, 12);
  EXPECT_NEAR(dot, 100, 12);
  EXPECT_NEAR(custom, 100, 12);
  const ARGB half = c.at(25, 100);
  EXPECT_TRUE(similar(half, makeArgb(255, 127, 127, 255), 3)) << std::hex << half;
}

TEST(Gdiplus, AlternateFillLeavesTheCoreOfAStarEmptyAndClipHolds) {
  Canvas alt, wind;
  // A five-pointed star drawn in one stroke: its core is covered twice.
  const std::vector<PointF> star = {{100, 5}, {130, 110}, {40, 45}, {160, 45}, {70, 110}};
  Graphics(alt.s->deviceContext()).fillPolygon(SolidBrush(kRed), star, FillMode::Alternate);
  Graphics(wind.s->deviceContext()).fillPolygon(SolidBrush(kRed), star, FillMode::Winding);
  EXPECT_EQ(alt.at(100, 62), kWhite);
  EXPECT_EQ(wind.at(100, 62), kRed);
  EXPECT_EQ(alt.at(100, 20), kRed);  // a point of the star

  Canvas clip;
  {
    Graphics g(clip.s->deviceContext());
    g.setClip(RectF(50, 0, 50, 120));
    g.fillRectangle(SolidBrush(kBlue), RectF(0, 0, 200, 120));
  }
  EXPECT_EQ(clip.count(kBlue, 0, 0, 200, 120), 50 * 120);
  EXPECT_EQ(clip.at(49, 60), kWhite);
  EXPECT_EQ(clip.at(50, 60), kBlue);
  // A new graphics object starts unclipped.
  Graphics(clip.s->deviceContext()).fillRectangle(SolidBrush(kRed), RectF(0, 0, 10, 10));
  EXPECT_EQ(clip.at(5, 5), kRed);
}

TEST(Gdiplus, TextInTahomaAndTheSansSerifFallback) {
  EXPECT_EQ(resolveFontFamily("Tahoma"), "Tahoma");
  const std::string fallback = resolveFontFamily("No Such Family 7");
  EXPECT_FALSE(fallback.empty());
  EXPECT_NE(fallback, "No Such Family 7");
  for (const char* family : {"Tahoma", "No Such Family 7"}) {
    Canvas c;
    Graphics g(c.s->deviceContext());
    g.setSmoothingMode(SmoothingMode::HighQuality);
    const Font font(family, 12, FontStyleBold);
    RectF box;
    ASSERT_EQ(g.measureString("Gartley 0.786", font, PointF(100, 60),
                              StringFormat(StringAlignment::Center, StringAlignment::Center), &box),
              Status::Ok);
    EXPECT_GT(box.width, 40) << family;
    EXPECT_GT(box.height, 10) << family;
    EXPECT_NEAR(box.x + box.width / 2, 100, 0.5) << family;
    ASSERT_EQ(g.drawString("Gartley 0.786", font, PointF(100, 60),
                           StringFormat(StringAlignment::Center, StringAlignment::Center),
                           SolidBrush(kBlue)),
              Status::Ok);
    g.flush();
    int ink = 0, outside = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool inBox = x >= box.x - 1 && x <= box.right() + 1 && y >= box.y - 1 && y <= box.bottom() + 1;
        const bool blue = c.at(x, y) != kWhite;
        ink += blue && inBox;
        outside += blue && !inBox;
      }
    EXPECT_GT(ink, 60) << family;
    EXPECT_EQ(outside, 0) << family;
  }
}

namespace {

std::vector<std::string> fontMessages;
void keepFontMessage(const std::string& m) { fontMessages.push_back(m); }

// A font choice for one test, the usual one back after it.
struct ChoiceScope {
  explicit ChoiceScope(const FontChoice& c) {
    fontMessages.clear();
    setFontChoice(c, keepFontMessage);
  }
  ~ChoiceScope() { setFontChoice(FontChoice()); }
};

struct Ink {
  int n = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Ink inkOf(const Canvas& c) {
  Ink k;
  for (int y = 0; y < c.s->height(); ++y)
    for (int x = 0; x < c.s->width(); ++x)
      if (c.at(x, y) != kWhite) {
        ++k.n;
        k.x0 = std::min(k.x0, x), k.x1 = std::max(k.x1, x);
        k.y0 = std::min(k.y0, y), k.y1 = std::max(k.y1, y);
      }
  return k;
}

// Drawn big: what a sun looks like and a missing-glyph box does not: a hollow middle, rays
// that leave the corners of its square empty.
void expectSun(const Canvas& c, const std::string& how) {
  const Ink k = inkOf(c);
  ASSERT_GT(k.n, 40) << how;
  const int w = k.x1 - k.x0 + 1, h = k.y1 - k.y0 + 1;
  EXPECT_NEAR(double(w) / h, 1.0, 0.3) << how << ": " << w << "x" << h;
  EXPECT_EQ(c.at((k.x0 + k.x1) / 2, (k.y0 + k.y1) / 2), kWhite) << how << ": the middle is filled";
  for (int cx : {k.x0, k.x1 - 2})
    for (int cy : {k.y0, k.y1 - 2})
      EXPECT_EQ(c.count(kWhite, cx, cy, cx + 3, cy + 3), 9) << how << ": a corner has ink, a box?";
}

const std::string kSun = "\xE2\x98\xBC";

}  // namespace

TEST(GdiplusFonts, AMissingFamilyFallsToTheListThenTheSystemsThenAnyLoggedOnce) {
  {
    ChoiceScope scope(FontChoice{});
    // Asked for a family the system lacks, the first of the list it has, and nothing said.
    EXPECT_EQ(resolveFontFamily("No Such Family 7"), "Tahoma");
    EXPECT_EQ(resolveFontFamily("No Such Family 7", FontStyleBold), "Tahoma");
    EXPECT_TRUE(fontMessages.empty());
  }
  {
    FontChoice c;
    c.families = {"No Such A", "No Such B"};
    c.genericSansSerif = false;
    ChoiceScope scope(c);
    const std::string any = resolveFontFamily("No Such C");
    EXPECT_FALSE(any.empty());
    EXPECT_EQ(resolveFontFamily("No Such D"), any);
    ASSERT_EQ(fontMessages.size(), 1u);
    EXPECT_NE(fontMessages[0].find("No Such C, No Such A, No Such B"), std::string::npos) << fontMessages[0];
    EXPECT_NE(fontMessages[0].find("drawn in " + any), std::string::npos) << fontMessages[0];
    Canvas canvas;
    Graphics g(canvas.s->deviceContext());
    EXPECT_EQ(g.drawString("Zone 1.2345", Font("No Such C", 10), PointF(10, 10), StringFormat(),
                           SolidBrush(kBlue)),
              Status::Ok);
    EXPECT_GT(inkOf(canvas).n, 30);
  }
  {
    FontChoice c;
    c.families = {"No Such A"};
    c.genericSansSerif = false;
    c.anyInstalled = false;
    ChoiceScope scope(c);
    Canvas canvas;
    Graphics g(canvas.s->deviceContext());
    // No font at all: every text call fails, nothing is drawn, and it is said once.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(g.drawString("T1: (1.2345)", Font("No Such C", 10), PointF(10, 10), StringFormat(),
                             SolidBrush(kBlue)),
                Status::Ok);
      RectF box;
      g.measureString("x", Font("No Such D", 9), PointF(0, 0), StringFormat(), &box);
      EXPECT_EQ(box.width, 0);
    }
    EXPECT_EQ(inkOf(canvas).n, 0);
    ASSERT_EQ(fontMessages.size(), 1u);
    EXPECT_NE(fontMessages[0].find("without text"), std::string::npos) << fontMessages[0];
  }
}

TEST(GdiplusFonts, ASunMissingFromTheFontComesFromAnotherOrIsDrawn) {
  const Font font("Tahoma", 40, FontStyleBold);
  const StringFormat tl;
  {
    ChoiceScope scope(FontChoice{});
    const std::string other = glyphFamily(0x263C);
    ASSERT_FALSE(other.empty()) << "no installed font has the sun";
    EXPECT_NE(other, "Tahoma");  // Wine's Tahoma has no sun
    Canvas viaTahoma, direct;
    Graphics(viaTahoma.s->deviceContext()).drawString(kSun, font, PointF(40, 20), tl, SolidBrush(kBlue));
    Graphics(direct.s->deviceContext()).drawString(kSun, Font(other, 40, FontStyleBold), PointF(40, 20), tl,
                                                   SolidBrush(kBlue));
    expectSun(viaTahoma, "from " + other);
    // The glyph of the other font, as that font draws it.
    const Ink a = inkOf(viaTahoma), b = inkOf(direct);
    EXPECT_EQ(a.n, b.n);
    EXPECT_EQ(a.x1 - a.x0, b.x1 - b.x0);
    EXPECT_EQ(a.y1 - a.y0, b.y1 - b.y0);
  }
  {
    FontChoice c;
    c.glyphFamilies.clear();
    c.anyInstalled = false;
    ChoiceScope scope(c);
    EXPECT_EQ(glyphFamily(0x263C), "");
    Canvas drawn;
    Graphics g(drawn.s->deviceContext());
    g.setSmoothingMode(SmoothingMode::AntiAlias);
    EXPECT_EQ(g.drawString(kSun, font, PointF(40, 20), tl, SolidBrush(kBlue)), Status::Ok);
    expectSun(drawn, "drawn");
    // Between letters it takes its own room and the letters keep theirs.
    RectF ab, aSunB;
    g.measureString("AB", Font("Tahoma", 12), PointF(0, 0), tl, &ab);
    g.measureString("A" + kSun + "B", Font("Tahoma", 12), PointF(0, 0), tl, &aSunB);
    EXPECT_GT(aSunB.width, ab.width + 8);
    EXPECT_EQ(aSunB.height, ab.height);
  }
}

// A call GDI+ refuses leaves its status in the device context and in the graphics object; the
// calls after it still draw.
TEST(Gdiplus, AFailedCallLeavesItsStatusAndDrawingGoesOn) {
  Canvas c;
  auto* dc = c.s->gdiplusContext();
  EXPECT_EQ(dc->failedCalls(), 0);
  {
    Graphics g(c.s->deviceContext());
    // Past the layer's own checks, straight to GDI+: a dash array GDI+ does not take.
    Pen bad(kRed, 2, std::vector<float>{-1.0f});
    dc->drawLine(bad, PointF(0, 10), PointF(200, 10));
    EXPECT_EQ(dc->failedCalls(), 1);
    EXPECT_EQ(dc->lastGdiplusStatus(), 2);  // InvalidParameter
    EXPECT_EQ(g.fillRectangle(SolidBrush(kBlue), RectF(0, 50, 100, 20)), Status::Ok);
    EXPECT_EQ(g.lastStatus(), Status::Ok);
    EXPECT_EQ(g.drawLine(Pen(kRed, 1), 0.0f, 100.5f, 200.0f, 100.5f), Status::Ok);
  }
  EXPECT_EQ(c.count(kBlue, 0, 50, 100, 70), 100 * 20);
  EXPECT_EQ(c.count(kRed, 0, 100, 200, 101), 200);
  EXPECT_EQ(dc->lastGdiplusStatus(), 2);  // kept until the next failure

  // A device context with nothing to draw on: every call fails, none throws.
  auto none = GdiplusDeviceContext::onHdc(nullptr);
  Graphics g(none.get());
  EXPECT_NE(g.fillRectangle(SolidBrush(kBlue), RectF(0, 0, 10, 10)), Status::Ok);
  EXPECT_NE(g.drawString("x", Font(), PointF(0, 0), StringFormat(), SolidBrush(kBlue)), Status::Ok);
  EXPECT_GT(none->failedCalls(), 0);
}

TEST(Gdiplus, FarOffGeometryStaysOnItsLine) {
  Canvas c;
  {
    Graphics g(c.s->deviceContext());
    // A price far off the axis: the part on the surface still lies on the true line.
    g.drawLine(Pen(kRed, 1), PointF(0, 60.5f), PointF(4e9f, 60.5f));
    g.fillPolygon(SolidBrush(kBlue), std::vector<PointF>{{0, 80}, {3e9f, 80}, {0, 3e9f}});
  }
  EXPECT_EQ(c.count(kRed, 0, 60, 200, 61), 200);
  EXPECT_EQ(c.count(kRed, 0, 0, 200, 60), 0);
  EXPECT_EQ(c.at(100, 100), kBlue);
  EXPECT_EQ(c.at(100, 70), kWhite);
}

// The pattern study on a real chart, drawn through GDI+: a confirmed pattern's legs show in the
// study's leg colour and the candles keep their colours.
TEST(GdiplusChart, ConfirmedPatternLegsAndCandles) {
  using namespace qelhost;
  BarSeries series = readBarsCsv(qeltest::dataFile("spx_daily.csv"));
  Chart chart(series.symbol);
  chart.setBars(series.bars);
  ScanResult scan = scanSeries(linkedCoreApi(), series, ScanSettings());
  ASSERT_TRUE(scan.error.empty()) << scan.error;
  const FoundPattern* pick = nullptr;
  for (const FoundPattern& p : scan.patterns)
    if (p.list == 100 && p.items[0] == 1.0 && (p.items[3] == 1 || p.items[3] == 4 || p.items[3] == 5)) {
      pick = &p;
      break;
    }
  ASSERT_TRUE(pick) << "no confirmed AB=CD, Gartley or Bat on the file";
  const double* it = pick->items;
  const int32_t start = scan.startBar, n = chart.barCount();

  std::string error;
  auto plugin = Plugin::load((qelwin::binFolder() / "QEL_Sierra_64.dll").string(), error);
  ASSERT_TRUE(plugin) << error;
  StudyInstance* study = chart.addStudy(plugin, "scsf_QELSetup", error);
  ASSERT_TRUE(study) << error;
  chart.calculateAll();

  ChartRenderOptions o;
  o.lastBars = std::max(150, n - (start + int32_t(it[10])) + 10);
  ChartLayout L;
  auto png = GdiplusSurface::create(SurfaceFormat::Png, o.width, o.height, "", error);
  ASSERT_TRUE(png) << error;
  ASSERT_TRUE(renderChartTo(chart, o, png->deviceContext(), &L, error)) << error;
  EXPECT_EQ(png->gdiplusContext()->failedCalls(), 0) << png->gdiplusContext()->lastGdiplusStatus();
  const ChartRegion& price = L.regions[0];
  const ARGB leg = fromHostColor(study->sc().inputs[it[2] == 1 ? 28 : 29].getColour());
  std::vector<std::pair<int, int>> legs = {{18, 21}};
  if (it[3] == 1) legs.push_back({15, 18});
  int hits = 0, samples = 0;
  for (auto [p, q] : legs) {
    const double x1 = L.xOfBar(start + int32_t(it[p])) + 0.5, y1 = price.yOf(float(it[p + 1]));
    const double x2 = L.xOfBar(start + int32_t(it[q])) + 0.5, y2 = price.yOf(float(it[q + 1]));
    for (double t = 0.2; t <= 0.8; t += 0.05) {
      const int x = int(x1 + t * (x2 - x1)), y = int(y1 + t * (y2 - y1));
      bool hit = false;
      for (int dx = -1; dx <= 1 && !hit; ++dx)
        for (int dy = -1; dy <= 1 && !hit; ++dy) hit = similar(png->pixel(x + dx, y + dy), leg, 40);
      hits += hit;
      ++samples;
    }
  }
  EXPECT_GE(hits * 10, samples * 8) << hits << " of " << samples << " points on the legs";
  const ChartPalette pal = paletteOf(o.theme);
  int candles = 0;
  for (int32_t b = L.firstBar; b <= L.lastBar; ++b) {
    const float op = chart.open()[b], cl = chart.close()[b];
    const int x = L.xOfBar(b), yMid = (price.yOf(std::max(op, cl)) + price.yOf(std::min(op, cl))) / 2;
    const ARGB c = png->pixel(x, yMid);
    candles += c == (cl >= op ? pal.upCandle : pal.downCandle);
  }
  EXPECT_GT(candles, (L.lastBar - L.firstBar + 1) / 2);
}
