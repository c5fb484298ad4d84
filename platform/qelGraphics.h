#pragma once
// The drawing layer studies paint with: a graphics object made on a device context, with pens,
// solid brushes, polygons, lines, rectangles and text. A device context is whatever the host
// hands to a drawing callback; on Linux it is one of the implementations of DeviceContext below
// (Cairo in qelGfxCairo.h, the recording one in qelGfxRecording.h).
//
// Coordinates are pixels in single precision, y growing downwards. Colours are 0xAARRGGBB.
// Text is UTF-8.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qelgfx {

using ARGB = std::uint32_t;

constexpr ARGB makeArgb(std::uint8_t a, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
}
constexpr std::uint8_t alphaOf(ARGB c) { return std::uint8_t(c >> 24); }
constexpr std::uint8_t redOf(ARGB c) { return std::uint8_t(c >> 16); }
constexpr std::uint8_t greenOf(ARGB c) { return std::uint8_t(c >> 8); }
constexpr std::uint8_t blueOf(ARGB c) { return std::uint8_t(c); }

// The host's colour word is 0x00BBGGRR; its top byte is ignored.
constexpr ARGB fromHostColor(std::uint32_t bgr, std::uint8_t alpha = 255) {
  return makeArgb(alpha, std::uint8_t(bgr), std::uint8_t(bgr >> 8), std::uint8_t(bgr >> 16));
}
// The other way, dropping alpha.
constexpr std::uint32_t toHostColor(ARGB c) {
  return std::uint32_t(redOf(c)) | (std::uint32_t(greenOf(c)) << 8) |
         (std::uint32_t(blueOf(c)) << 16);
}
constexpr ARGB withAlpha(ARGB c, std::uint8_t alpha) { return (c & 0x00FFFFFFu) | (ARGB(alpha) << 24); }

// Result of every drawing call. A failed call draws nothing; later calls still draw.
enum class Status { Ok = 0, GenericError = 1, InvalidParameter = 2, NotAvailable = 3 };

// Values as the platform's GDI+ numbers them, so settings can pass straight through.
enum class DashStyle { Solid = 0, Dash = 1, Dot = 2, Custom = 5 };
enum class SmoothingMode { Default = 0, HighSpeed = 1, HighQuality = 2, None = 3, AntiAlias = 4 };
enum class FillMode { Alternate = 0, Winding = 1 };
enum class StringAlignment { Near = 0, Center = 1, Far = 2 };
enum FontStyle : int { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2 };

struct PointF {
  float x = 0, y = 0;
  PointF() = default;
  PointF(float x_, float y_) : x(x_), y(y_) {}
  bool operator==(const PointF&) const = default;
};

struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
  RectF() = default;
  RectF(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}
  float right() const { return x + width; }
  float bottom() const { return y + height; }
  bool operator==(const RectF&) const = default;
};

struct Pen {
  ARGB color = 0xFF000000u;
  float width = 1.0f;
  DashStyle dashStyle = DashStyle::Solid;
  // Custom style: alternating on and off lengths, in pen widths.
  std::vector<float> dashPattern;
  Pen() = default;
  Pen(ARGB c, float w = 1.0f, DashStyle d = DashStyle::Solid) : color(c), width(w), dashStyle(d) {}
  Pen(ARGB c, float w, std::vector<float> pattern)
      : color(c), width(w), dashStyle(DashStyle::Custom), dashPattern(std::move(pattern)) {}
};

struct SolidBrush {
  ARGB color = 0xFF000000u;
  SolidBrush() = default;
  explicit SolidBrush(ARGB c) : color(c) {}
};

// A font by family name, size in points (96 pixels to the inch) and style bits. A family the
// system lacks falls back to the generic sans-serif face when it is drawn or measured.
struct Font {
  std::string family = "Tahoma";
  float sizePoints = 10.0f;
  int style = FontStyleRegular;
  Font() = default;
  Font(std::string fam, float size, int st = FontStyleRegular)
      : family(std::move(fam)), sizePoints(size), style(st) {}
  bool bold() const { return (style & FontStyleBold) != 0; }
  float sizePixels() const { return sizePoints * 96.0f / 72.0f; }
};

// Where text stands against its origin (or inside its layout rectangle): alignment is
// horizontal (near = left), line alignment vertical (near = top, far = bottom).
struct StringFormat {
  StringAlignment alignment = StringAlignment::Near;
  StringAlignment lineAlignment = StringAlignment::Near;
  StringFormat() = default;
  StringFormat(StringAlignment h, StringAlignment v) : alignment(h), lineAlignment(v) {}
};

// Size of one line of text in a font: advance width, line spacing and the baseline's depth
// below the line's top.
struct TextExtent {
  float width = 0, height = 0, ascent = 0;
};

// Top-left corner of a text box of size (w, h) laid into `layout` by `fmt`. A layout rectangle
// of zero size is a point origin.
PointF layoutText(const RectF& layout, const StringFormat& fmt, float w, float h);

// True when `s` is well-formed UTF-8.
bool isValidUtf8(const std::string& s);

enum class SurfaceFormat { Png, Svg };

// The format named by a file name's extension (.png or .svg, any case); false for others.
bool surfaceFormatForPath(const std::string& path, SurfaceFormat& format);

// What the image surfaces share: a fixed size checked on creation and the file they are saved to.
class ImageSurface {
 public:
  static constexpr int kMaxSide = 10000;

  ImageSurface(const ImageSurface&) = delete;
  ImageSurface& operator=(const ImageSurface&) = delete;

  int width() const { return _width; }
  int height() const { return _height; }

  // Takes a surface's encoded bytes in order, instead of a file it opens by name; false stops
  // the writing.
  using ByteSink = std::function<bool(const unsigned char* data, std::size_t size)>;

 protected:
  ImageSurface() = default;
  ~ImageSurface() = default;

  // False with `error` set when a side is outside 1..kMaxSide.
  static bool sizeInRange(int width, int height, std::string& error);

  int _width = 0, _height = 0;
  std::string _path;
  ByteSink _sink;
  bool _saved = false;
};

// The surface a graphics object draws on. The graphics object checks every argument before it
// calls in, so implementations see only finite numbers, at least the points a shape needs,
// valid UTF-8 and positive font sizes.
class DeviceContext {
 public:
  DeviceContext() : _tag(kLiveTag) {}
  virtual ~DeviceContext() { _tag = 0; }
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  // A cheap guard against a handle that is not (or no longer) a device context.
  bool isLive() const { return _tag == kLiveTag; }

  // A graphics object opens and closes a drawing session; clip and smoothing set inside one
  // end with it.
  virtual void beginGraphics() = 0;
  virtual void endGraphics() = 0;
  virtual Status setClip(const RectF* clip) = 0;  // nullptr: no clip
  virtual Status setSmoothing(SmoothingMode mode) = 0;
  virtual Status drawLine(const Pen& pen, PointF a, PointF b) = 0;
  virtual Status drawLines(const Pen& pen, const PointF* pts, std::size_t n) = 0;
  virtual Status drawPolygon(const Pen& pen, const PointF* pts, std::size_t n) = 0;
  virtual Status fillPolygon(const SolidBrush& brush, const PointF* pts, std::size_t n,
                             FillMode mode) = 0;
  virtual Status drawRectangle(const Pen& pen, const RectF& r) = 0;
  virtual Status fillRectangle(const SolidBrush& brush, const RectF& r) = 0;
  virtual Status fillEllipse(const SolidBrush& brush, const RectF& r) = 0;
  virtual TextExtent measureText(const std::string& text, const Font& font) = 0;
  virtual Status drawString(const std::string& text, const Font& font, const SolidBrush& brush,
                            const RectF& layout, const StringFormat& fmt) = 0;
  virtual Status flush() = 0;

 private:
  static constexpr std::uint64_t kLiveTag = 0x51454C4743747831ull;
  std::uint64_t _tag;
};

// A device context whose outlines (lines, polylines, polygons, rectangles) all go through one
// stroke of a point run.
class StrokingDeviceContext : public DeviceContext {
 public:
  Status drawLine(const Pen& pen, PointF a, PointF b) final;
  Status drawLines(const Pen& pen, const PointF* pts, std::size_t n) final;
  Status drawPolygon(const Pen& pen, const PointF* pts, std::size_t n) final;
  Status drawRectangle(const Pen& pen, const RectF& r) final;

 protected:
  virtual Status stroke(const Pen& pen, const PointF* pts, std::size_t n, bool closed) = 0;
};

// A drawing session on a device context, in the manner of the platform's graphics object: every
// call returns a status, the last one is kept, and a failed call leaves drawing going on.
class Graphics {
 public:
  // A null or dead device context gives a graphics object whose every call fails.
  explicit Graphics(DeviceContext* dc);
  // The host passes device contexts to drawing callbacks as untyped handles.
  static Graphics fromHandle(void* dc) { return Graphics(static_cast<DeviceContext*>(dc)); }
  ~Graphics();
  Graphics(Graphics&& other) noexcept;
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  Graphics& operator=(Graphics&&) = delete;

  bool ok() const { return _dc != nullptr; }
  Status lastStatus() const { return _last; }

  Status setClip(const RectF& r);
  Status resetClip();
  Status setSmoothingMode(SmoothingMode mode);
  SmoothingMode smoothingMode() const { return _smoothing; }

  Status drawLine(const Pen& pen, PointF a, PointF b);
  Status drawLine(const Pen& pen, float x1, float y1, float x2, float y2) {
    return drawLine(pen, PointF(x1, y1), PointF(x2, y2));
  }
  Status drawLines(const Pen& pen, const PointF* pts, int n);
  Status drawLines(const Pen& pen, const std::vector<PointF>& pts) {
    return drawLines(pen, pts.data(), int(pts.size()));
  }
  Status drawPolygon(const Pen& pen, const PointF* pts, int n);
  Status fillPolygon(const SolidBrush& brush, const PointF* pts, int n,
                     FillMode mode = FillMode::Alternate);
  Status fillPolygon(const SolidBrush& brush, const std::vector<PointF>& pts,
                     FillMode mode = FillMode::Alternate) {
    return fillPolygon(brush, pts.data(), int(pts.size()), mode);
  }
  Status drawRectangle(const Pen& pen, const RectF& r);
  Status fillRectangle(const SolidBrush& brush, const RectF& r);
  Status fillEllipse(const SolidBrush& brush, const RectF& r);

  // Text at a point origin placed by `fmt`, or inside a layout rectangle.
  Status drawString(const std::string& text, const Font& font, PointF origin,
                    const StringFormat& fmt, const SolidBrush& brush);
  Status drawString(const std::string& text, const Font& font, const RectF& layout,
                    const StringFormat& fmt, const SolidBrush& brush);
  // The box the text would fill when drawn at `origin` with `fmt`.
  Status measureString(const std::string& text, const Font& font, PointF origin,
                       const StringFormat& fmt, RectF* box);
  // Line spacing of the font in pixels (0 when the call fails).
  float fontHeight(const Font& font);

  Status flush();

 private:
  Status fail(Status s) { return _last = s; }
  Status done(Status s) { return _last = s; }
  Status checkText(const std::string& text, const Font& font);

  DeviceContext* _dc;
  Status _last = Status::Ok;
  SmoothingMode _smoothing = SmoothingMode::Default;
};

}  // namespace qelgfx
