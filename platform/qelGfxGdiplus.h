#pragma once
// The GDI+ device context and the bitmap surface charts are drawn on in the Windows build.
// Only GDI+'s flat API is used.
#include <memory>
#include <string>
#include <vector>

#include "platform/qelGraphics.h"

namespace qelgfx {

// Starts GDI+ for the process once; false when it cannot be started.
bool startGdiplus();

// Where text finds its fonts. A font request is drawn in the family it names when the system
// has it, else in the first of `families` that it has, else in GDI+'s generic sans-serif face,
// else (with anyInstalled) in an installed family, sans-serif if there is one; the first time
// none of the named ones is there, one message says so. A character the chosen family has no
// glyph for is drawn in the first of `glyphFamilies` (then of the installed families) that has
// it, or, for the marks charts use (the sun U+263C), drawn by hand.
struct FontChoice {
  std::vector<std::string> families = {"Segoe UI", "Tahoma", "Arial"};
  bool genericSansSerif = true;
  bool anyInstalled = true;
  std::vector<std::string> glyphFamilies = {"Segoe UI Symbol", "Segoe UI", "Arial",
                                            "Lucida Sans Unicode"};
};
using FontLog = void (*)(const std::string& message);

// Replaces the font choice and where its message goes (nullptr: stderr), forgetting every
// family chosen so far; the message may come once more.
void setFontChoice(const FontChoice& choice, FontLog log = nullptr);

// The family text in `family` and `style` (FontStyle bits) is drawn with; "" when there is none.
std::string resolveFontFamily(const std::string& family, int style = 0);

// The family a character missing from the chosen one is drawn with; "" when no family has it.
std::string glyphFamily(char32_t c);

// A device context that draws with GDI+ on a window device context or an image. Every GDI+ call
// that fails leaves its status here (lastGdiplusStatus) and the rest of the paint goes on.
class GdiplusDeviceContext : public StrokingDeviceContext {
 public:
  // On a window device context (an HDC) or on a GDI+ image (a GpImage); neither is owned.
  static std::unique_ptr<GdiplusDeviceContext> onHdc(void* hdc);
  static std::unique_ptr<GdiplusDeviceContext> onImage(void* image);
  ~GdiplusDeviceContext() override;

  // GDI+'s own status of the last failed call (0 when none failed).
  int lastGdiplusStatus() const { return _lastGdiplus; }
  int failedCalls() const { return _failures; }

  // The outermost session owns the GDI+ graphics object; inner ones save and restore it.
  void beginGraphics() override;
  void endGraphics() override;
  Status setClip(const RectF* clip) override;
  Status setSmoothing(SmoothingMode mode) override;
  Status flush() override;

  // Measuring outside a session opens one for the call.
  TextExtent measureText(const std::string& text, const Font& font) override;
  Status drawString(const std::string& text, const Font& font, const SolidBrush& brush,
                    const RectF& layout, const StringFormat& fmt) override;

  // Fills are cut to the clip box first.
  Status fillPolygon(const SolidBrush& brush, const PointF* pts, std::size_t n,
                     FillMode mode) override;
  Status fillRectangle(const SolidBrush& brush, const RectF& r) override;
  Status fillEllipse(const SolidBrush& brush, const RectF& r) override;

 private:
  Status check(int gdiplusStatus);
  Status stroke(const Pen& pen, const PointF* pts, std::size_t n, bool closed) override;
  GdiplusDeviceContext() = default;

  // Header-side these stay opaque so callers need no GDI+ headers.
  void* _hdc = nullptr;    // HDC
  void* _image = nullptr;  // GpImage*
  void* _g = nullptr;      // GpGraphics* of the outermost session
  std::vector<unsigned> _saved;  // GDI+ states of the enclosing sessions
  int _sessions = 0;
  int _lastGdiplus = 0;
  int _failures = 0;
};

// A 32-bit ARGB bitmap of a fixed size with its device context, written as PNG by GDI+'s
// encoder. SVG needs the Cairo build.
class GdiplusSurface : public ImageSurface {
 public:
  static std::unique_ptr<GdiplusSurface> create(SurfaceFormat format, int width, int height,
                                                const std::string& path, std::string& error);
  // The same, the file's bytes going to `sink`.
  static std::unique_ptr<GdiplusSurface> create(SurfaceFormat format, int width, int height,
                                                ByteSink sink, std::string& error);
  ~GdiplusSurface();

  DeviceContext* deviceContext() { return _dc.get(); }
  GdiplusDeviceContext* gdiplusContext() { return _dc.get(); }
  SurfaceFormat format() const { return SurfaceFormat::Png; }

  // Colour of one pixel, not premultiplied (0 outside the surface).
  ARGB pixel(int x, int y) const;

  // Writes the PNG file; false with `error` set on failure.
  bool save(std::string& error);

 private:
  GdiplusSurface() = default;
  void* _bitmap = nullptr;  // GpBitmap*
  std::unique_ptr<GdiplusDeviceContext> _dc;
};

}  // namespace qelgfx
