// The drawing layer: colour words, the graphics object's checks, and the recording device context.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/qelGfxRecording.h"
#include "platform/qelGraphics.h"

using namespace qelgfx;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(GraphicsColor, HostWordsBecomeArgb) {
  struct Case {
    // A host word holds red in its lowest byte and blue in its third, the reverse of ARGB:
    // 0x00C08000 is blue C0, green 80, red 00 and becomes 0x0080C0 under the alpha.
    std::uint32_t host;
    std::uint8_t alpha;
    ARGB argb;
  } cases[] = {
      {0x00C08000u, 255, 0xFF0080C0u},  // RGB(0,128,192)
      {0x000000FFu, 255, 0xFFFF0000u},  // red
      {0x00FF00FFu, 128, 0x80FF00FFu},  // magenta at half opacity
      {0xFF123456u, 0, 0x00563412u},    // the top byte of a host word is not alpha
      {0x00000000u, 255, 0xFF000000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromHostColor(c.host, c.alpha), c.argb) << std::hex << c.host;
    // The way back drops alpha, so the round trip returns the host word with its top byte cleared:
    // 0xFF123456 comes back as 0x00123456.
    EXPECT_EQ(toHostColor(c.argb), c.host & 0x00FFFFFFu);
  }
  EXPECT_EQ(withAlpha(0xFF102030u, 0x40), 0x40102030u);
}

TEST(GraphicsLayout, AlignmentPlacesTheBoxAgainstTheOrigin) {
  // A 40 x 10 box at origin (100, 50), and inside a 200 x 30 rectangle at the same corner.
  struct Case {
    StringAlignment h, v;
    // px and py are the expected corner for a bare point as origin, rx and ry the one inside the
    // rectangle. Centred, x is 100 - 40 / 2 = 80 for the point and 100 + (200 - 40) / 2 = 180 for
    // the rectangle; Far gives 60 and 260.
    float px, py, rx, ry;
  } cases[] = {
      {StringAlignment::Near, StringAlignment::Near, 100, 50, 100, 50},
      {StringAlignment::Center, StringAlignment::Near, 80, 50, 180, 50},
      {StringAlignment::Far, StringAlignment::Near, 60, 50, 260, 50},
      {StringAlignment::Center, StringAlignment::Center, 80, 45, 180, 60},
      {StringAlignment::Center, StringAlignment::Far, 80, 40, 180, 70},
      {StringAlignment::Near, StringAlignment::Far, 100, 40, 100, 70},
  };
  for (const Case& c : cases) {
    StringFormat f(c.h, c.v);
    // A rectangle of zero size stands for a point, so one rule serves both: Far puts y at 50 + 0 -
    // 10 = 40 here and at 50 + 30 - 10 = 70 in the next check.
    EXPECT_EQ(layoutText(RectF(100, 50, 0, 0), f, 40, 10), PointF(c.px, c.py));
    EXPECT_EQ(layoutText(RectF(100, 50, 200, 30), f, 40, 10), PointF(c.rx, c.ry));
  }
}

TEST(GraphicsUtf8, AcceptsTextAndRejectsBrokenBytes) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("T1: (1.2000)"));
  EXPECT_TRUE(isValidUtf8("\xE2\x98\xBC"));  // the terminal-bar sun
  EXPECT_TRUE(isValidUtf8("\xF0\x9F\x93\x88"));
  EXPECT_FALSE(isValidUtf8("\xE2\x98"));          // cut short
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xFF"));
  // The explicit length keeps the NUL and the b; without it the string would end after the a. An
  // embedded NUL is refused even though it is a legal UTF-8 byte.
  EXPECT_FALSE(isValidUtf8(std::string("a\0b", 3)));
}

TEST(RecordingContext, RecordsEveryCallFaithfully) {
  RecordingDeviceContext dc;
  {
    // The block matters: the closing EndGraphics entry is recorded only when g is destroyed,
    // before the list is checked.
    Graphics g(&dc);
    EXPECT_EQ(g.setClip(RectF(10, 20, 300, 200)), Status::Ok);
    EXPECT_EQ(g.setSmoothingMode(SmoothingMode::HighQuality), Status::Ok);
    Pen leg(0xFF00FF00u, 2.5f);
    Pen ratio(0xFF808080u, 1.5f, DashStyle::Dash);
    Pen dot(0xFF0000FFu, 0.5f, DashStyle::Dot);
    std::vector<PointF> tri = {{10, 10}, {50, 80}, {90, 10}, {10, 10}};
    g.fillPolygon(SolidBrush(0x4000FF00u), tri);
    g.drawLine(leg, 10, 10, 50, 80);
    g.drawLine(ratio, PointF(10, 10), PointF(90, 10));
    g.drawLine(dot, 5, 0, 5, 100);
    g.drawRectangle(leg, RectF(1, 2, 3, 4));
    g.fillRectangle(SolidBrush(0x80FFFFFFu), RectF(5, 6, 7, 8));
    g.drawString("B", Font("Tahoma", 10, FontStyleBold), PointF(50, 80),
                 StringFormat(StringAlignment::Center, StringAlignment::Far),
                 SolidBrush(0xFFFFFF00u));
    EXPECT_EQ(g.flush(), Status::Ok);
  }
  const auto& ops = dc.ops();
  // Ten calls plus the start and end of the session. This must stop the test on failure, because
  // the checks below index into the list.
  ASSERT_EQ(ops.size(), 12u) << dc.dump();
  OpKind kinds[] = {OpKind::BeginGraphics, OpKind::SetClip, OpKind::SetSmoothing,
                    OpKind::FillPolygon, OpKind::Line, OpKind::Line, OpKind::Line,
                    OpKind::Rectangle, OpKind::FillRectangle, OpKind::Text, OpKind::Flush,
                    OpKind::EndGraphics};
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i].kind, kinds[i]) << i;

  EXPECT_EQ(ops[1].rect, RectF(10, 20, 300, 200));
  EXPECT_EQ(ops[2].smoothing, SmoothingMode::HighQuality);
  EXPECT_EQ(ops[3].color, 0x4000FF00u);
  // The call named no fill mode, so this pins Alternate as the default.
  EXPECT_EQ(ops[3].fillMode, FillMode::Alternate);
  // The repeated closing point is recorded as given and not dropped.
  EXPECT_EQ(ops[3].points.size(), 4u);
  EXPECT_EQ(ops[3].points[1], PointF(50, 80));
  EXPECT_EQ(ops[4].width, 2.5f);
  EXPECT_EQ(ops[4].dash, DashStyle::Solid);
  EXPECT_EQ(ops[5].dash, DashStyle::Dash);
  EXPECT_EQ(ops[5].color, 0xFF808080u);
  EXPECT_EQ(ops[6].dash, DashStyle::Dot);
  EXPECT_EQ(ops[6].width, 0.5f);
  EXPECT_EQ(ops[6].points[1], PointF(5, 100));
  EXPECT_EQ(ops[7].rect, RectF(1, 2, 3, 4));
  EXPECT_EQ(ops[8].color, 0x80FFFFFFu);

  const DrawOp& t = ops[9];
  EXPECT_EQ(t.text, "B");
  EXPECT_EQ(t.color, 0xFFFFFF00u);
  EXPECT_EQ(t.font.family, "Tahoma");
  EXPECT_EQ(t.font.sizePoints, 10.0f);
  EXPECT_TRUE(t.font.bold());
  EXPECT_EQ(t.format.alignment, StringAlignment::Center);
  EXPECT_EQ(t.format.lineAlignment, StringAlignment::Far);
  // Text drawn at a point is recorded with that point as a rectangle of zero size.
  EXPECT_EQ(t.rect, RectF(50, 80, 0, 0));
  // By the metric model: 10 pt = 13.33 px, so the box is 8 x 16 standing on the origin.
  float px = 10.0f * 96 / 72;
  EXPECT_FLOAT_EQ(t.textBox.width, px * 0.6f);
  EXPECT_FLOAT_EQ(t.textBox.height, px * 1.2f);
  // Centred, half of the 8 pixel width lies left of the origin, so x is 50 - 4 = 46. Far alignment
  // puts the bottom at 80 and so the top at 64.
  EXPECT_FLOAT_EQ(t.textBox.x, 50 - px * 0.3f);
  EXPECT_FLOAT_EQ(t.textBox.bottom(), 80);
}

TEST(RecordingContext, MeasuresByItsModel) {
  RecordingDeviceContext dc;
  Graphics g(&dc);
  // 9 points are 9 * 96 / 72 = 12 pixels, the size used in the widths below.
  Font f("Tahoma", 9);
  EXPECT_FLOAT_EQ(g.fontHeight(f), RecordingDeviceContext::lineHeight(f));
  RectF box;
  ASSERT_EQ(g.measureString("T1: (1.2000)", f, PointF(20, 30), StringFormat(), &box), Status::Ok);
  EXPECT_FLOAT_EQ(box.width, 12 * 12.0f * 0.6f);  // 12 characters at 12 px
  EXPECT_EQ(box.x, 20);
  EXPECT_EQ(box.y, 30);
  // A multi-byte character counts once.
  ASSERT_EQ(g.measureString("\xE2\x98\xBC", f, PointF(), StringFormat(), &box), Status::Ok);
  // Three bytes but one character, so the width is 12 * 0.6 = 7.2 and not three times that.
  EXPECT_FLOAT_EQ(box.width, 12.0f * 0.6f);
  EXPECT_TRUE(dc.opsOf(OpKind::Measure).empty());  // measuring draws nothing
}

TEST(GraphicsChecks, BadArgumentsFailAndDrawingGoesOn) {
  RecordingDeviceContext dc;
  Graphics g(&dc);
  Pen pen(0xFF000000u, 1);
  SolidBrush brush(0xFF000000u);
  // Two points are enough for a line but not for a polygon; the same array also serves the
  // negative count.
  const PointF two[2] = {{0, 0}, {1, 1}};
  const PointF bad[3] = {{0, 0}, {kNaN, 1}, {2, 2}};
  // The calls are made while the array is being filled, in the order listed, so all of them have
  // run before the loop looks at the first result.
  struct Case {
    const char* what;
    Status got;
  } cases[] = {
      {"NaN line", g.drawLine(pen, 0, 0, kNaN, 1)},
      {"infinite line", g.drawLine(pen, kInf, 0, 1, 1)},
      {"negative width", g.drawLine(Pen(0xFF000000u, -1), 0, 0, 1, 1)},
      {"NaN width", g.drawLine(Pen(0xFF000000u, kNaN), 0, 0, 1, 1)},
      {"unknown dash", g.drawLine(Pen(0xFF000000u, 1, DashStyle(7)), 0, 0, 1, 1)},
      {"empty custom dash", g.drawLine(Pen(0xFF000000u, 1, std::vector<float>{}), 0, 0, 1, 1)},
      {"zero dash length", g.drawLine(Pen(0xFF000000u, 1, {2.0f, 0.0f}), 0, 0, 1, 1)},
      {"polygon of two", g.fillPolygon(brush, two, 2)},
      {"polygon with NaN", g.fillPolygon(brush, bad, 3)},
      {"null points", g.drawLines(pen, nullptr, 3)},
      {"negative count", g.drawLines(pen, two, -1)},
      {"NaN rectangle", g.fillRectangle(brush, RectF(0, 0, kNaN, 1))},
      {"NaN clip", g.setClip(RectF(kNaN, 0, 1, 1))},
      {"broken text", g.drawString("\xC3", Font(), PointF(), StringFormat(), brush)},
      {"zero font size", g.drawString("A", Font("Tahoma", 0), PointF(), StringFormat(), brush)},
      {"NaN font size", g.drawString("A", Font("Tahoma", kNaN), PointF(), StringFormat(), brush)},
      {"NaN origin", g.drawString("A", Font(), PointF(kNaN, 0), StringFormat(), brush)},
      {"no box", g.measureString("A", Font(), PointF(), StringFormat(), nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, Status::InvalidParameter) << c.what;
  // This is the status of the last entry, the missing box, as no later call has replaced it.
  EXPECT_EQ(g.lastStatus(), Status::InvalidParameter);
  EXPECT_EQ(dc.ops().size(), 1u) << dc.dump();  // only the session's start
  // A refused call leaves no lasting error: the next good one is drawn and sets the status back to
  // Ok.
  EXPECT_EQ(g.drawLine(pen, 0, 0, 1, 1), Status::Ok);
  EXPECT_EQ(g.lastStatus(), Status::Ok);
  EXPECT_EQ(g.drawLine(Pen(0xFF000000u, 2, {3.0f, 1.5f}), 0, 0, 1, 1), Status::Ok);
  auto lines = dc.opsOf(OpKind::Line);
  ASSERT_EQ(lines.size(), 2u);
  // Giving dash lengths selects the Custom style without naming it, and the lengths are recorded
  // unchanged.
  EXPECT_EQ(lines[1].dash, DashStyle::Custom);
  EXPECT_EQ(lines[1].dashPattern, (std::vector<float>{3.0f, 1.5f}));
}

TEST(GraphicsChecks, NullDeviceContextDrawsNothing) {
  // Without a device the object can still be built and called. Calls that return a status report
  // InvalidParameter, and fontHeight, which has none to return, gives 0.
  Graphics none(nullptr);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.lastStatus(), Status::InvalidParameter);
  EXPECT_EQ(none.drawLine(Pen(), 0, 0, 1, 1), Status::InvalidParameter);
  EXPECT_EQ(none.fontHeight(Font()), 0.0f);
  EXPECT_EQ(none.flush(), Status::InvalidParameter);
  EXPECT_FALSE(Graphics::fromHandle(nullptr).ok());
}

TEST(GraphicsSession, SessionsNestAndMoveWithoutDoubleEnd) {
  RecordingDeviceContext dc;
  {
    Graphics a(&dc);
    // The move hands the session to b. Both destructors run at the end of the block, yet only b
    // may end the session, or the list would hold a second EndGraphics.
    Graphics b(std::move(a));
    EXPECT_FALSE(a.ok());  // NOLINT: moved-from is empty by design
    EXPECT_TRUE(b.ok());
  }
  ASSERT_EQ(dc.ops().size(), 2u);
  EXPECT_EQ(dc.ops()[0].kind, OpKind::BeginGraphics);
  EXPECT_EQ(dc.ops()[1].kind, OpKind::EndGraphics);
}
