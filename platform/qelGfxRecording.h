#pragma once
// A device context that draws nothing and keeps a list of every call made on it, for tests that
// check what a study drew (operations, colours, points, texts, fonts, dash styles).
//
// Text is measured with a fixed model so positions can be worked out by hand: at a size of
// s points (p = s * 96 / 72 pixels) a line is 1.2 p high with its baseline 0.95 p below its top,
// and every code point is 0.6 p wide.
#include <string>
#include <vector>

#include "platform/qelGraphics.h"

namespace qelgfx {

enum class OpKind {
  BeginGraphics,
  EndGraphics,
  SetClip,
  ResetClip,
  SetSmoothing,
  Line,
  Lines,
  Polygon,
  FillPolygon,
  Rectangle,
  FillRectangle,
  FillEllipse,
  Text,
  Measure,
  Flush,
};

const char* opKindName(OpKind k);

struct DrawOp {
  OpKind kind{};
  ARGB color = 0;                          // pen or brush colour
  float width = 0;                         // pen width
  DashStyle dash = DashStyle::Solid;
  std::vector<float> dashPattern;          // custom dash style only
  FillMode fillMode = FillMode::Alternate;
  SmoothingMode smoothing = SmoothingMode::Default;
  std::vector<PointF> points;              // lines and polygons, in call order
  RectF rect;                              // clip, rectangles, text layout (zero size: origin)
  std::string text;
  Font font;
  StringFormat format;
  RectF textBox;                           // where the text landed, by the metric model

  std::string describe() const;
};

class RecordingDeviceContext : public DeviceContext {
 public:
  static constexpr float kLineHeightEm = 1.2f;
  static constexpr float kAscentEm = 0.95f;
  static constexpr float kAdvanceEm = 0.6f;

  const std::vector<DrawOp>& ops() const { return _ops; }
  void clear() { _ops.clear(); }
  // The recorded operations of one kind, in order.
  std::vector<DrawOp> opsOf(OpKind kind) const;
  // The texts drawn, in order.
  std::vector<std::string> texts() const;
  // The first text operation drawing exactly `text`, or nullptr.
  const DrawOp* findText(const std::string& text) const;
  // Whether measuring calls are recorded (off by default: they are not drawing).
  void recordMeasuring(bool on) { _recordMeasure = on; }
  // One line per operation, for failure messages.
  std::string dump() const;

  // The model's line height of a font (what fontHeight returns).
  static float lineHeight(const Font& f) { return f.sizePixels() * kLineHeightEm; }

  void beginGraphics() override;
  void endGraphics() override;
  Status setClip(const RectF* clip) override;
  Status setSmoothing(SmoothingMode mode) override;
  Status drawLine(const Pen& pen, PointF a, PointF b) override;
  Status drawLines(const Pen& pen, const PointF* pts, std::size_t n) override;
  Status drawPolygon(const Pen& pen, const PointF* pts, std::size_t n) override;
  Status fillPolygon(const SolidBrush& brush, const PointF* pts, std::size_t n,
                     FillMode mode) override;
  Status drawRectangle(const Pen& pen, const RectF& r) override;
  Status fillRectangle(const SolidBrush& brush, const RectF& r) override;
  Status fillEllipse(const SolidBrush& brush, const RectF& r) override;
  TextExtent measureText(const std::string& text, const Font& font) override;
  Status drawString(const std::string& text, const Font& font, const SolidBrush& brush,
                    const RectF& layout, const StringFormat& fmt) override;
  Status flush() override;

 private:
  DrawOp& add(OpKind k);
  DrawOp& addStroke(OpKind k, const Pen& pen);
  std::vector<DrawOp> _ops;
  bool _recordMeasure = false;
};

}  // namespace qelgfx
