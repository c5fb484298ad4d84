// The Cairo device context: pixels of fills, pens and text on PNG surfaces, and SVG output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/qelGfxCairo.h"
#include "platform/qelGraphics.h"

using namespace qelgfx;
namespace fs = std::filesystem;

namespace {

constexpr ARGB kWhite = 0xFFFFFFFFu;
constexpr ARGB kRed = 0xFFFF0000u;
constexpr ARGB kBlack = 0xFF000000u;

// Painting everything white first gives each pixel a known opaque value to compare with. The empty
// path is enough for a PNG surface that is only read back and not saved. The graphics object ends
// on return, so the caller starts without an open session.
std::unique_ptr<CairoSurface> whitePng(int w, int h) {
  std::string err;
  auto s = CairoSurface::create(SurfaceFormat::Png, w, h, "", err);
  EXPECT_TRUE(s) << err;
  Graphics g(s->deviceContext());
  g.fillRectangle(SolidBrush(kWhite), RectF(0, 0, float(w), float(h)));
  return s;
}

// The process id in the directory name keeps test runs that overlap from sharing files. The
// directory is made here, and removing it is left to the caller.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("qel_gfx_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// All three channels must be below half, so pure red does not count as dark, while a black edge
// blended over white counts once it is more than half covered.
bool isDark(ARGB c) { return redOf(c) < 128 && greenOf(c) < 128 && blueOf(c) < 128; }

}  // namespace

TEST(CairoGraphics, AlternateRuleLeavesTheStarsCentreOpen) {
  // A five-pointed star drawn in one stroke: its centre is wound twice.
  std::vector<PointF> star;
  // Steps of 144 degrees join every second point, and five of them make two full turns. The centre
  // thus has winding number 2: even, so open under Alternate, and non-zero, so filled under
  // Winding. The first point is (100, 20), the top, as y grows downwards.
  for (int k = 0; k < 5; ++k) {
    double a = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
    star.emplace_back(float(100 + 80 * std::cos(a)), float(100 + 80 * std::sin(a)));
  }
  struct Case {
    FillMode mode;
    ARGB centre;
  } cases[] = {{FillMode::Alternate, kWhite}, {FillMode::Winding, kRed}};
  for (const Case& c : cases) {
    auto s = whitePng(200, 200);
    {
      // The inner block ends the drawing session before any pixel is read.
      Graphics g(s->deviceContext());
      ASSERT_EQ(g.fillPolygon(SolidBrush(kRed), star, c.mode), Status::Ok);
    }
    EXPECT_EQ(s->pixel(100, 100), c.centre) << int(c.mode);
    EXPECT_EQ(s->pixel(100, 30), kRed);   // inside the top point
    EXPECT_EQ(s->pixel(5, 5), kWhite);    // outside
  }
}

TEST(CairoGraphics, BrushAlphaBlendsOverWhatIsBelow) {
  struct Case {
    std::uint8_t alpha;
    int green;  // red over white: green and blue fall as alpha rises
  } cases[] = {{0, 255}, {64, 191}, {128, 127}, {255, 0}};
  for (const Case& c : cases) {
    auto s = whitePng(40, 40);
    {
      Graphics g(s->deviceContext());
      const PointF sq[] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0}};
      // The fifth point repeats the first to close the square. The pixel read below is its middle,
      // away from any blended edge.
      g.fillPolygon(SolidBrush(withAlpha(kRed, c.alpha)), sq, 5);
    }
    ARGB px = s->pixel(20, 20);
    EXPECT_EQ(redOf(px), 255);
    // Over white, green is 255 - alpha: 64 leaves 191 and 128 leaves 127. The margin of 2 allows
    // for rounding in the blend.
    EXPECT_NEAR(greenOf(px), c.green, 2) << int(c.alpha);
    EXPECT_NEAR(blueOf(px), c.green, 2);
  }
}

TEST(CairoGraphics, DashStylesLeaveGapsOfTheirPattern) {
  // Along a 2-pixel pen: solid has no gap, dash runs 6 on 2 off, dot 2 on 2 off.
  struct Case {
    DashStyle style;
    int on, off;
  } cases[] = {{DashStyle::Solid, 200, 0}, {DashStyle::Dash, 6, 2}, {DashStyle::Dot, 2, 2}};
  for (const Case& c : cases) {
    auto s = whitePng(220, 20);
    {
      Graphics g(s->deviceContext());
      // Two pixels wide and centred on y = 10, the line covers rows 9 and 10 completely, so row 10
      // can be sampled without half-covered pixels.
      g.drawLine(Pen(kBlack, 2, c.style), 10, 10, 210, 10);
    }
    int painted = 0;
    for (int x = 10; x < 210; ++x) painted += isDark(s->pixel(x, 10)) ? 1 : 0;
    // Over 200 pixels, Dash paints 200 * 6 / 8 = 150 and Dot 200 * 2 / 4 = 100.
    EXPECT_NEAR(painted, 200 * c.on / (c.on + c.off), 3) << int(c.style);
    if (c.off > 0) {
      EXPECT_TRUE(isDark(s->pixel(10, 10)));
      // The pattern starts with its painted run at the start of the line, so the first gap pixel
      // is x = 16 for Dash and x = 12 for Dot.
      EXPECT_FALSE(isDark(s->pixel(10 + c.on, 10)));
    }
  }
}

TEST(CairoGraphics, ClipKeepsDrawingInsideTheRectangle) {
  auto s = whitePng(100, 100);
  {
    Graphics g(s->deviceContext());
    // The clip spans 20 to 50 on both axes, so (10, 10) and (60, 60) lie on either side of it,
    // although the fill covers the whole surface.
    g.setClip(RectF(20, 20, 30, 30));
    g.fillRectangle(SolidBrush(kRed), RectF(0, 0, 100, 100));
  }
  EXPECT_EQ(s->pixel(30, 30), kRed);
  EXPECT_EQ(s->pixel(10, 10), kWhite);
  EXPECT_EQ(s->pixel(60, 60), kWhite);
  // The clip ends with its graphics object.
  {
    Graphics g(s->deviceContext());
    // This square lies wholly outside the earlier clip and would stay white if that clip were
    // still in force.
    g.fillRectangle(SolidBrush(kBlack), RectF(80, 80, 10, 10));
  }
  EXPECT_EQ(s->pixel(85, 85), kBlack);
}

TEST(CairoGraphics, FarOffAndBadCoordinatesDoNotSpoilTheSurface) {
  auto s = whitePng(100, 100);
  {
    Graphics g(s->deviceContext());
    // A vertical line to a price far off the axis still shows where it crosses the surface.
    EXPECT_EQ(g.drawLine(Pen(kBlack, 3), 50, 10, 50, 4.0e9f), Status::Ok);
    EXPECT_EQ(g.drawLine(Pen(kBlack, 1), std::numeric_limits<float>::quiet_NaN(), 0, 1, 1),
              Status::InvalidParameter);
    // At y = 80 the right edge, from (10, 10) to (30, 90), is at x = 27.5 and the left edge is far
    // off the surface, so (20, 80) is inside. The triangle never reaches the line at x = 50.
    const PointF huge[] = {{10, 10}, {-3.0e10f, 90}, {30, 90}};
    EXPECT_EQ(g.fillPolygon(SolidBrush(kRed), huge, 3), Status::Ok);
    EXPECT_EQ(g.fillRectangle(SolidBrush(kRed), RectF(70, 70, 10, 10)), Status::Ok);
  }
  EXPECT_TRUE(isDark(s->pixel(50, 60)));
  EXPECT_TRUE(isDark(s->pixel(50, 99)));
  EXPECT_EQ(s->pixel(20, 80), kRed);    // inside the clipped triangle
  EXPECT_EQ(s->pixel(75, 75), kRed);    // drawing went on
  EXPECT_EQ(s->pixel(90, 20), kWhite);
  // A Cairo context keeps its first error and ignores later drawing, so success here shows that
  // none of the calls above put it into an error state.
  EXPECT_EQ(cairo_status(s->cairo()), CAIRO_STATUS_SUCCESS);
}

TEST(CairoText, MissingFamilyFallsBackToTheSansSerifFace) {
  std::string sans = resolveFontFamily("sans-serif");
  EXPECT_FALSE(sans.empty());
  // The fallback is compared with whatever face the generic name gives on this machine, since
  // installed fonts differ.
  EXPECT_EQ(resolveFontFamily("No Such Family 4711"), sans);
  std::string tahoma = resolveFontFamily("Tahoma");
  // Where Tahoma itself is installed it is used; otherwise the generic face.
  EXPECT_TRUE(tahoma == "Tahoma" || tahoma == sans) << tahoma;
}

TEST(CairoText, TextInkStaysInItsMeasuredBox) {
  auto s = whitePng(300, 100);
  Font font("Tahoma", 20, FontStyleBold);
  RectF box;
  {
    Graphics g(s->deviceContext());
    StringFormat centreFar(StringAlignment::Center, StringAlignment::Far);
    // Measuring and drawing take the same text, font, origin and format, so the box must be where
    // the ink lands: centred on x = 150 with its bottom at y = 70.
    ASSERT_EQ(g.measureString("XABCD", font, PointF(150, 70), centreFar, &box), Status::Ok);
    ASSERT_EQ(g.drawString("XABCD", font, PointF(150, 70), centreFar, SolidBrush(kBlack)),
              Status::Ok);
    float h = g.fontHeight(font);
    // The bounds are loose because the line height depends on the face that was found.
    EXPECT_GT(h, font.sizePixels());
    EXPECT_LT(h, 1.6f * font.sizePixels());
    EXPECT_EQ(box.height, h);
  }
  EXPECT_NEAR(box.x + box.width / 2, 150, 0.5);
  EXPECT_NEAR(box.bottom(), 70, 0.5);
  // Five capitals must take more than two font sizes together, that is, over 0.4 of the size each
  // on average.
  EXPECT_GT(box.width, 4 * font.sizePixels() * 0.5f);
  int inside = 0, outside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) {
      if (!isDark(s->pixel(x, y))) continue;
      // One pixel of slack on each side allows for smoothed glyph edges and fractional box
      // positions.
      bool in = x >= box.x - 1 && x <= box.right() + 1 && y >= box.y - 1 && y <= box.bottom() + 1;
      (in ? inside : outside)++;
    }
  EXPECT_GT(inside, 150);
  EXPECT_EQ(outside, 0);

  // Bold sets wider than regular in the fallback face.
  Graphics g(s->deviceContext());
  RectF regular;
  g.measureString("XABCD", Font("Tahoma", 20), PointF(), StringFormat(), &regular);
  EXPECT_GT(box.width, regular.width);
}

TEST(CairoText, TheTerminalMarkHasAGlyph) {
  auto s = whitePng(60, 60);
  {
    Graphics g(s->deviceContext());
    g.drawString("\xE2\x98\xBC", Font("Tahoma", 24, FontStyleBold), PointF(30, 30),
                 StringFormat(StringAlignment::Center, StringAlignment::Center),
                 SolidBrush(0xFFFF00FFu));
  }
  // Only exact magenta counts, so edge pixels blended with the white ground are left out and the
  // ink found is solid.
  int magenta = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) magenta += s->pixel(x, y) == 0xFFFF00FFu ? 1 : 0;
  EXPECT_GT(magenta, 20);
}

TEST(CairoSurfaces, PngAndSvgFilesAreWritten) {
  fs::path png = scratch("shape.png"), svg = scratch("shape.svg");
  for (const fs::path& p : {png, svg}) {
    SurfaceFormat fmt;
    ASSERT_TRUE(surfaceFormatForPath(p.string(), fmt));
    std::string err;
    auto s = CairoSurface::create(fmt, 120, 80, p.string(), err);
    ASSERT_TRUE(s) << err;
    {
      Graphics g(s->deviceContext());
      g.fillRectangle(SolidBrush(kRed), RectF(10, 10, 50, 30));
      g.drawString("Gartley", Font("Tahoma", 9), PointF(60, 60), StringFormat(),
                   SolidBrush(kBlack));
    }
    // Saving comes after the block above has ended the graphics session, so the drawing is
    // complete when the file is written.
    ASSERT_TRUE(s->save(err)) << err;
    ASSERT_TRUE(fs::exists(p));
    EXPECT_GT(fs::file_size(p), 100u);
  }
  std::ifstream in(svg);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("<svg"), std::string::npos);
  EXPECT_NE(text.str().find("width=\"120px\""), std::string::npos);
  // Red appears in the text as a colour value, which shows that the fill was written as a vector
  // shape.
  EXPECT_NE(text.str().find("rgb(100%,0%,0%)"), std::string::npos);
  std::ifstream pin(png, std::ios::binary);
  char sig[8] = {};
  pin.read(sig, 8);
  // A PNG file starts with the byte 0x89 and then the letters PNG, hence the offset of 1.
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  fs::remove_all(png.parent_path());
}

TEST(CairoSurfaces, BadSizesAndNamesAreRefused) {
  std::string err;
  EXPECT_FALSE(CairoSurface::create(SurfaceFormat::Png, 0, 10, "", err));
  EXPECT_NE(err.find("out of range"), std::string::npos);
  EXPECT_FALSE(CairoSurface::create(SurfaceFormat::Png, 10, CairoSurface::kMaxSide + 1, "", err));
  // An SVG surface needs its path at creation, whereas a PNG surface accepts an empty one.
  EXPECT_FALSE(CairoSurface::create(SurfaceFormat::Svg, 10, 10, "", err));
  // Creating a PNG surface does not touch the path, so a missing directory shows only at save(),
  // whose message must name the file.
  auto s = CairoSurface::create(SurfaceFormat::Png, 10, 10, "/nonexistent-dir/x.png", err);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->save(err));
  EXPECT_NE(err.find("x.png"), std::string::npos);
  SurfaceFormat f;
  EXPECT_FALSE(surfaceFormatForPath("chart.jpg", f));
  // A bare extension with no name before it is refused; the next check shows that the case of the
  // extension does not matter.
  EXPECT_FALSE(surfaceFormatForPath(".png", f));
  EXPECT_TRUE(surfaceFormatForPath("CHART.SVG", f));
  EXPECT_EQ(f, SurfaceFormat::Svg);
}
