/*
 * Checks drawing requests and forwards the valid ones to a DeviceContext, so a refused call never
 * reaches the device. A Graphics object brackets one session: its constructor calls beginGraphics
 * and its destructor endGraphics, with a null _dc meaning there is no session and calls are
 * refused. StrokingDeviceContext reduces lines, polygons and rectangles to one stroke call, which
 * leaves a backend a single outline routine to supply. The free functions place text, validate
 * UTF-8 and pick an image format from a path.
 */
#include "platform/qelGraphics.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace qelgfx {

namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite(PointF p) { return finite(p.x) && finite(p.y); }
bool finite(const RectF& r) {
  return finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height);
}
// Callers must test pts for null and n for its minimum first: a count of zero or less passes here
// without looking at a point.
bool allFinite(const PointF* pts, int n) {
  for (int i = 0; i < n; ++i)
    if (!finite(pts[i])) return false;
  return true;
}
// A zero width is accepted. A custom dash needs 1 to 16 entries, all positive; for other styles
// the pattern is not examined.
bool validPen(const Pen& pen) {
  if (!finite(pen.width) || pen.width < 0) return false;
  if (pen.dashStyle == DashStyle::Custom) {
    if (pen.dashPattern.empty() || pen.dashPattern.size() > 16) return false;
    for (float v : pen.dashPattern)
      if (!finite(v) || v <= 0) return false;
    return true;
  }
  // Catches values cast from integers that name no style. The test depends on the built-in styles
  // lying between Solid and Dot in the enumeration.
  int d = int(pen.dashStyle);
  return d >= int(DashStyle::Solid) && d <= int(DashStyle::Dot);
}
// An empty family passes, since isValidUtf8 accepts an empty string.
bool validFont(const Font& font) {
  return finite(font.sizePoints) && font.sizePoints > 0 && font.sizePoints <= 10000 &&
         isValidUtf8(font.family);
}

// room is negative when the text is larger than its box; centred text then overhangs both sides
// equally and Far text overhangs the near side.
float offsetFor(StringAlignment a, float room) {
  switch (a) {
    case StringAlignment::Center: return room / 2;
    case StringAlignment::Far: return room;
    default: return 0;
  }
}

}  // namespace

// With a zero-size layout the position acts as an anchor: at x = 100, text 40 wide starts at 100
// for Near, 80 for Center and 60 for Far.
PointF layoutText(const RectF& layout, const StringFormat& fmt, float w, float h) {
  return PointF(layout.x + offsetFor(fmt.alignment, layout.width - w),
                layout.y + offsetFor(fmt.lineAlignment, layout.height - h));
}

bool isValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    // A zero byte is refused although UTF-8 permits it, so an accepted string has the same length
    // when read as a C string.
    if (c == 0) return false;
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    // The lead byte's high bits give the sequence length and its remaining bits start the code
    // point. A stray continuation byte matches no case and is refused.
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // Must come before the loop below, which would otherwise read past the end of a truncated
    // sequence.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not text.
    static const std::uint32_t minOf[] = {0, 0, 0x80, 0x800, 0x10000};
    // minOf is indexed by sequence length. C0 AF decodes to 0x2F, below the two-byte minimum of
    // 0x80, so it is refused; ED A0 80 decodes to the surrogate 0xD800.
    if (cp < minOf[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// A null or dead context is dropped here, so the destructor will not end a session that was never
// begun.
Graphics::Graphics(DeviceContext* dc) : _dc(dc && dc->isLive() ? dc : nullptr) {
  if (_dc) _dc->beginGraphics();
  else _last = Status::InvalidParameter;
}

Graphics::Graphics(Graphics&& other) noexcept
    : _dc(other._dc), _last(other._last), _smoothing(other._smoothing) {
  // The open session moves without a second beginGraphics; clearing the source ensures endGraphics
  // runs once.
  other._dc = nullptr;
}

Graphics::~Graphics() {
  if (_dc) _dc->endGraphics();
}

Status Graphics::setClip(const RectF& r) {
  if (!_dc) return fail(Status::InvalidParameter);
  if (!finite(r)) return fail(Status::InvalidParameter);
  return done(_dc->setClip(&r));
}

Status Graphics::resetClip() {
  if (!_dc) return fail(Status::InvalidParameter);
  return done(_dc->setClip(nullptr));
}

Status Graphics::setSmoothingMode(SmoothingMode mode) {
  if (!_dc) return fail(Status::InvalidParameter);
  if (int(mode) < 0 || int(mode) > int(SmoothingMode::AntiAlias)) return fail(Status::InvalidParameter);
  // Stored before the device answers, so _smoothing holds the last valid request even if the
  // device reports a failure.
  _smoothing = mode;
  return done(_dc->setSmoothing(mode));
}

Status Graphics::drawLine(const Pen& pen, PointF a, PointF b) {
  if (!_dc || !validPen(pen) || !finite(a) || !finite(b)) return fail(Status::InvalidParameter);
  return done(_dc->drawLine(pen, a, b));
}

Status Graphics::drawLines(const Pen& pen, const PointF* pts, int n) {
  // The order matters: allFinite reads the points only after the null and count tests have passed.
  if (!_dc || !validPen(pen) || !pts || n < 2 || !allFinite(pts, n))
    return fail(Status::InvalidParameter);
  return done(_dc->drawLines(pen, pts, std::size_t(n)));
}

Status Graphics::drawPolygon(const Pen& pen, const PointF* pts, int n) {
  // Two points are enough for an outline, whereas fillPolygon needs three.
  if (!_dc || !validPen(pen) || !pts || n < 2 || !allFinite(pts, n))
    return fail(Status::InvalidParameter);
  return done(_dc->drawPolygon(pen, pts, std::size_t(n)));
}

Status Graphics::fillPolygon(const SolidBrush& brush, const PointF* pts, int n, FillMode mode) {
  if (!_dc || !pts || n < 3 || !allFinite(pts, n) ||
      (mode != FillMode::Alternate && mode != FillMode::Winding))
    return fail(Status::InvalidParameter);
  return done(_dc->fillPolygon(brush, pts, std::size_t(n), mode));
}

Status Graphics::drawRectangle(const Pen& pen, const RectF& r) {
  if (!_dc || !validPen(pen) || !finite(r)) return fail(Status::InvalidParameter);
  return done(_dc->drawRectangle(pen, r));
}

Status Graphics::fillRectangle(const SolidBrush& brush, const RectF& r) {
  if (!_dc || !finite(r)) return fail(Status::InvalidParameter);
  return done(_dc->fillRectangle(brush, r));
}

Status Graphics::fillEllipse(const SolidBrush& brush, const RectF& r) {
  if (!_dc || !finite(r)) return fail(Status::InvalidParameter);
  return done(_dc->fillEllipse(brush, r));
}

// Returns the status without recording it; callers hand it to fail. Success also guarantees that
// _dc is not null.
Status Graphics::checkText(const std::string& text, const Font& font) {
  if (!_dc || !validFont(font) || !isValidUtf8(text)) return Status::InvalidParameter;
  return Status::Ok;
}

Status Graphics::drawString(const std::string& text, const Font& font, PointF origin,
                            const StringFormat& fmt, const SolidBrush& brush) {
  return drawString(text, font, RectF(origin.x, origin.y, 0, 0), fmt, brush);
}

Status Graphics::drawString(const std::string& text, const Font& font, const RectF& layout,
                            const StringFormat& fmt, const SolidBrush& brush) {
  if (Status s = checkText(text, font); s != Status::Ok) return fail(s);
  if (!finite(layout)) return fail(Status::InvalidParameter);
  return done(_dc->drawString(text, font, brush, layout, fmt));
}

Status Graphics::measureString(const std::string& text, const Font& font, PointF origin,
                               const StringFormat& fmt, RectF* box) {
  if (Status s = checkText(text, font); s != Status::Ok) return fail(s);
  // box is written only on success and keeps its old contents when the call is refused.
  if (!box || !finite(origin)) return fail(Status::InvalidParameter);
  TextExtent e = _dc->measureText(text, font);
  PointF tl = layoutText(RectF(origin.x, origin.y, 0, 0), fmt, e.width, e.height);
  *box = RectF(tl.x, tl.y, e.width, e.height);
  return done(Status::Ok);
}

// Measures an empty string, whose height is taken as the line height. A result of 0 is what a
// refused font or a missing context gives.
float Graphics::fontHeight(const Font& font) {
  if (Status s = checkText("", font); s != Status::Ok) {
    fail(s);
    return 0;
  }
  done(Status::Ok);
  return _dc->measureText("", font).height;
}

Status Graphics::flush() {
  if (!_dc) return fail(Status::InvalidParameter);
  return done(_dc->flush());
}

Status StrokingDeviceContext::drawLine(const Pen& pen, PointF a, PointF b) {
  const PointF pts[2] = {a, b};
  return stroke(pen, pts, 2, false);
}

Status StrokingDeviceContext::drawLines(const Pen& pen, const PointF* pts, std::size_t n) {
  return stroke(pen, pts, n, false);
}

Status StrokingDeviceContext::drawPolygon(const Pen& pen, const PointF* pts, std::size_t n) {
  // The closed flag asks stroke to join the last point to the first, so callers do not repeat the
  // starting point.
  return stroke(pen, pts, n, true);
}

Status StrokingDeviceContext::drawRectangle(const Pen& pen, const RectF& r) {
  const PointF pts[4] = {{r.x, r.y}, {r.right(), r.y}, {r.right(), r.bottom()}, {r.x, r.bottom()}};
  return stroke(pen, pts, 4, true);
}

// format is left unchanged when the result is false. Case is ignored in the path, so "A.PNG"
// matches.
bool surfaceFormatForPath(const std::string& path, SurfaceFormat& format) {
  auto ends = [&](std::string_view ext) {
    // Something must precede the extension: a path that is just ".png" is refused.
    if (path.size() <= ext.size()) return false;
    return std::equal(ext.begin(), ext.end(), path.end() - std::ptrdiff_t(ext.size()),
                      [](char e, char c) { return e == char(std::tolower((unsigned char)c)); });
  };
  if (ends(".png")) format = SurfaceFormat::Png;
  else if (ends(".svg")) format = SurfaceFormat::Svg;
  else return false;
  return true;
}

// Both sides must lie between 1 and kMaxSide inclusive; error is written only on failure.
bool ImageSurface::sizeInRange(int width, int height, std::string& error) {
  if (width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide) return true;
  error = "image size " + std::to_string(width) + "x" + std::to_string(height) +
          " is out of range (1 to " + std::to_string(kMaxSide) + " pixels a side)";
  return false;
}

}  // namespace qelgfx
