#pragma once
// The Cairo device context and the PNG and SVG surfaces it draws on.
#include <cairo.h>

#include <memory>
#include <string>

#include "platform/qelGraphics.h"

namespace qelgfx {

// The family a font request is drawn with: the family itself when the system has it, else the
// generic sans-serif face (so "Tahoma" becomes, for instance, "DejaVu Sans").
std::string resolveFontFamily(const std::string& family);

// A device context over a Cairo context it does not own. Each graphics session runs between a
// save and a restore of the Cairo state, so its clip and smoothing end with it.
class CairoDeviceContext : public StrokingDeviceContext {
 public:
  explicit CairoDeviceContext(cairo_t* cr) : _cr(cr) {}

  cairo_t* cairo() const { return _cr; }

  // A session is a cairo_save/cairo_restore pair.
  void beginGraphics() override;
  void endGraphics() override;
  Status setClip(const RectF* clip) override;
  Status setSmoothing(SmoothingMode mode) override;
  Status flush() override;

  // Fills are cut to the clip box first.
  Status fillPolygon(const SolidBrush& brush, const PointF* pts, std::size_t n,
                     FillMode mode) override;
  Status fillRectangle(const SolidBrush& brush, const RectF& r) override;
  Status fillEllipse(const SolidBrush& brush, const RectF& r) override;

  // Text is laid out with Cairo's toy font API.
  TextExtent measureText(const std::string& text, const Font& font) override;
  Status drawString(const std::string& text, const Font& font, const SolidBrush& brush,
                    const RectF& layout, const StringFormat& fmt) override;

 private:
  Status stroke(const Pen& pen, const PointF* pts, std::size_t n, bool closed) override;
  void selectFont(const Font& font);
  Status result();

  cairo_t* _cr;
  int _sessions = 0;
};

// A drawing surface of a fixed size with its Cairo context and device context. PNG surfaces are
// drawn in memory and written by save(); SVG surfaces stream to their file (or sink), which
// save() completes.
class CairoSurface : public ImageSurface {
 public:
  // Null with `error` set when the size is out of range or the surface cannot be made.
  static std::unique_ptr<CairoSurface> create(SurfaceFormat format, int width, int height,
                                              const std::string& path, std::string& error);
  // The same, the file's bytes going to `sink`.
  static std::unique_ptr<CairoSurface> create(SurfaceFormat format, int width, int height,
                                              ByteSink sink, std::string& error);
  ~CairoSurface();

  DeviceContext* deviceContext() { return _dc.get(); }
  cairo_t* cairo() const { return _cr; }
  SurfaceFormat format() const { return _format; }

  // Colour of one pixel of a PNG surface, alpha undone (0 outside the surface or for SVG).
  ARGB pixel(int x, int y) const;

  // Writes the PNG (or finishes the SVG) file; false with `error` set on failure.
  bool save(std::string& error);

 private:
  CairoSurface() = default;
  static std::unique_ptr<CairoSurface> make(SurfaceFormat format, int width, int height,
                                            const std::string& path, ByteSink sink, std::string& error);
  static cairo_status_t toSink(void* closure, const unsigned char* data, unsigned int length);
  SurfaceFormat _format = SurfaceFormat::Png;
  cairo_surface_t* _surface = nullptr;
  cairo_t* _cr = nullptr;
  std::unique_ptr<CairoDeviceContext> _dc;
};

}  // namespace qelgfx
