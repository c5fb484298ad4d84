/*
 * Turns each call on the context into a DrawOp appended to one list, _ops, and answers queries by
 * scanning that list in call order. The drawing overrides take a new entry from add, or from
 * addStroke when a pen is involved, and then fill in the fields their kind uses. Text sizes come
 * from arithmetic on the font's pixel size, so the results do not depend on installed fonts.
 * Arguments are recorded as given and each Status returned is Ok; the argument checks sit in
 * Graphics.
 */
#include "platform/qelGfxRecording.h"

#include <cstdio>

namespace qelgfx {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two bytes C3 A9 count
// as one. Malformed text is not detected here.
std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

const char* opKindName(OpKind k) {
  switch (k) {
    case OpKind::BeginGraphics: return "BeginGraphics";
    case OpKind::EndGraphics: return "EndGraphics";
    case OpKind::SetClip: return "SetClip";
    case OpKind::ResetClip: return "ResetClip";
    case OpKind::SetSmoothing: return "SetSmoothing";
    case OpKind::Line: return "Line";
    case OpKind::Lines: return "Lines";
    case OpKind::Polygon: return "Polygon";
    case OpKind::FillPolygon: return "FillPolygon";
    case OpKind::Rectangle: return "Rectangle";
    case OpKind::FillRectangle: return "FillRectangle";
    case OpKind::FillEllipse: return "FillEllipse";
    case OpKind::Text: return "Text";
    case OpKind::Measure: return "Measure";
    case OpKind::Flush: return "Flush";
  }
  // Reached only by a value outside the enumeration, since each named kind returns above.
  return "?";
}

std::string DrawOp::describe() const {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s color=%08X width=%g dash=%d", opKindName(kind),
                unsigned(color), double(width), int(dash));
  std::string s = buf;
  for (const PointF& p : points) {
    std::snprintf(buf, sizeof buf, " (%g,%g)", double(p.x), double(p.y));
    s += buf;
  }
  // Only these kinds set rect; for the others it would print as a meaningless zero rectangle.
  if (kind == OpKind::Text || kind == OpKind::SetClip || kind == OpKind::Rectangle ||
      kind == OpKind::FillRectangle || kind == OpKind::FillEllipse) {
    std::snprintf(buf, sizeof buf, " rect=[%g,%g,%g,%g]", double(rect.x), double(rect.y),
                  double(rect.width), double(rect.height));
    s += buf;
  }
  // A Measure entry shows the default alignment, because measureText is given no format.
  if (kind == OpKind::Text || kind == OpKind::Measure) {
    std::snprintf(buf, sizeof buf, " font=%s/%g/%d align=%d/%d", font.family.c_str(),
                  double(font.sizePoints), font.style, int(format.alignment),
                  int(format.lineAlignment));
    s += buf;
    // The text is appended outside buf, so a long string is kept whole, while a very long font
    // family is cut at the buffer's size.
    s += " \"" + text + "\"";
  }
  return s;
}

// Returns copies, which stay valid after clear or further recording.
std::vector<DrawOp> RecordingDeviceContext::opsOf(OpKind kind) const {
  std::vector<DrawOp> out;
  for (const DrawOp& op : _ops)
    if (op.kind == kind) out.push_back(op);
  return out;
}

std::vector<std::string> RecordingDeviceContext::texts() const {
  std::vector<std::string> out;
  for (const DrawOp& op : _ops)
    if (op.kind == OpKind::Text) out.push_back(op.text);
  return out;
}

// The pointer refers into _ops, so the next recorded call or clear can leave it dangling.
const DrawOp* RecordingDeviceContext::findText(const std::string& text) const {
  for (const DrawOp& op : _ops)
    if (op.kind == OpKind::Text && op.text == text) return &op;
  return nullptr;
}

std::string RecordingDeviceContext::dump() const {
  std::string s;
  for (const DrawOp& op : _ops) s += op.describe() + "\n";
  return s;
}

// The reference holds only until the next add, which may reallocate the vector. Callers finish
// filling one entry before adding another.
DrawOp& RecordingDeviceContext::add(OpKind k) {
  _ops.emplace_back();
  _ops.back().kind = k;
  return _ops.back();
}

void RecordingDeviceContext::beginGraphics() { add(OpKind::BeginGraphics); }
void RecordingDeviceContext::endGraphics() { add(OpKind::EndGraphics); }

// A null clip is recorded as its own kind, which keeps it distinct from an empty rectangle.
Status RecordingDeviceContext::setClip(const RectF* clip) {
  if (clip) add(OpKind::SetClip).rect = *clip;
  else add(OpKind::ResetClip);
  return Status::Ok;
}

Status RecordingDeviceContext::setSmoothing(SmoothingMode mode) {
  add(OpKind::SetSmoothing).smoothing = mode;
  return Status::Ok;
}

DrawOp& RecordingDeviceContext::addStroke(OpKind k, const Pen& pen) {
  DrawOp& op = add(k);
  op.color = pen.color;
  op.width = pen.width;
  op.dash = pen.dashStyle;
  op.dashPattern = pen.dashPattern;
  return op;
}

Status RecordingDeviceContext::drawLine(const Pen& pen, PointF a, PointF b) {
  DrawOp& op = addStroke(OpKind::Line, pen);
  op.points = {a, b};
  return Status::Ok;
}

Status RecordingDeviceContext::drawLines(const Pen& pen, const PointF* pts, std::size_t n) {
  DrawOp& op = addStroke(OpKind::Lines, pen);
  // The points are copied, so the caller's array need not outlive the call.
  op.points.assign(pts, pts + n);
  return Status::Ok;
}

Status RecordingDeviceContext::drawPolygon(const Pen& pen, const PointF* pts, std::size_t n) {
  DrawOp& op = addStroke(OpKind::Polygon, pen);
  op.points.assign(pts, pts + n);
  return Status::Ok;
}

Status RecordingDeviceContext::fillPolygon(const SolidBrush& brush, const PointF* pts,
                                           std::size_t n, FillMode mode) {
  DrawOp& op = add(OpKind::FillPolygon);
  op.color = brush.color;
  op.fillMode = mode;
  op.points.assign(pts, pts + n);
  return Status::Ok;
}

Status RecordingDeviceContext::drawRectangle(const Pen& pen, const RectF& r) {
  DrawOp& op = addStroke(OpKind::Rectangle, pen);
  op.rect = r;
  return Status::Ok;
}

Status RecordingDeviceContext::fillRectangle(const SolidBrush& brush, const RectF& r) {
  DrawOp& op = add(OpKind::FillRectangle);
  op.color = brush.color;
  op.rect = r;
  return Status::Ok;
}

Status RecordingDeviceContext::fillEllipse(const SolidBrush& brush, const RectF& r) {
  DrawOp& op = add(OpKind::FillEllipse);
  op.color = brush.color;
  op.rect = r;
  return Status::Ok;
}

// At 72 points (96 pixels) "abc" measures 3 * 0.6 * 96 = 172.8 wide and 115.2 high, with the
// baseline 91.2 down. Empty text has zero width but the full line height, which
// Graphics::fontHeight relies on.
TextExtent RecordingDeviceContext::measureText(const std::string& text, const Font& font) {
  float px = font.sizePixels();
  TextExtent e{px * kAdvanceEm * float(codePoints(text)), px * kLineHeightEm, px * kAscentEm};
  if (_recordMeasure) {
    DrawOp& op = add(OpKind::Measure);
    op.text = text;
    op.font = font;
  }
  return e;
}

Status RecordingDeviceContext::drawString(const std::string& text, const Font& font,
                                          const SolidBrush& brush, const RectF& layout,
                                          const StringFormat& fmt) {
  // Recording of measurements is suspended so that this internal measureText call does not show up
  // as a Measure entry nobody asked for; the previous setting is put back afterwards.
  bool keep = _recordMeasure;
  _recordMeasure = false;
  TextExtent e = measureText(text, font);
  _recordMeasure = keep;
  DrawOp& op = add(OpKind::Text);
  op.color = brush.color;
  op.text = text;
  op.font = font;
  op.format = fmt;
  op.rect = layout;
  // A 115.2 by 115.2 text centred both ways in a 200 by 200 layout at the origin lands at (42.4,
  // 42.4). rect keeps the layout as requested, textBox the computed place.
  PointF tl = layoutText(layout, fmt, e.width, e.height);
  op.textBox = RectF(tl.x, tl.y, e.width, e.height);
  return Status::Ok;
}

Status RecordingDeviceContext::flush() {
  add(OpKind::Flush);
  return Status::Ok;
}

}  // namespace qelgfx
