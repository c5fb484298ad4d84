/*
 * Draws lines, fills and text through Cairo and turns the result into a PNG or SVG.
 * CairoSurface::make builds the surface, then the Cairo context, then the device context that
 * draws with it; the destructor releases them in reverse. Strokes, fills and clips are held to the
 * clip box before Cairo sees them. Cairo keeps an error in its context, so a failure in one
 * drawing call also shows in the results of later ones, and save() refuses to write after it.
 */
#include "platform/qelGfxCairo.h"

#include "platform/qelGfxClip.h"

#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <vector>

namespace qelgfx {

namespace {

void setColor(cairo_t* cr, ARGB c) {
  cairo_set_source_rgba(cr, redOf(c) / 255.0, greenOf(c) / 255.0, blueOf(c) / 255.0,
                        alphaOf(c) / 255.0);
}

// The platform draws pens thinner than a pixel one pixel wide.
double effectiveWidth(const Pen& pen) { return std::max(1.0, double(pen.width)); }

// Sets colour, width, cap, join and dash anew, since the context keeps whatever the last pen left
// there. `dashOffset` is a distance along the line in drawing units, like the scaled dash lengths:
// a Dash pen of width 2 gives 6 on and 2 off.
void setPen(cairo_t* cr, const Pen& pen, double dashOffset) {
  setColor(cr, pen.color);
  double w = effectiveWidth(pen);
  cairo_set_line_width(cr, w);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  // Dash patterns scale with the pen, as the platform's do: dash 3 on 1 off, dot 1 on 1 off.
  if (pen.dashStyle == DashStyle::Dash) {
    const double d[2] = {3 * w, w};
    cairo_set_dash(cr, d, 2, dashOffset);
  } else if (pen.dashStyle == DashStyle::Dot) {
    const double d[2] = {w, w};
    cairo_set_dash(cr, d, 2, dashOffset);
  } else if (pen.dashStyle == DashStyle::Custom) {
    double d[16];
    // Entries past the sixteenth are dropped to fit the array. An empty pattern gives a count of
    // 0, which Cairo takes as a solid line.
    std::size_t n = std::min<std::size_t>(pen.dashPattern.size(), 16);
    for (std::size_t i = 0; i < n; ++i) d[i] = pen.dashPattern[i] * w;
    cairo_set_dash(cr, d, int(n), dashOffset);
  } else {
    cairo_set_dash(cr, nullptr, 0, 0);
  }
}

std::string fontFamilyOf(FcPattern* p) {
  FcChar8* fam = nullptr;
  if (FcPatternGetString(p, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
    return reinterpret_cast<const char*>(fam);
  return {};
}

// Whether fontconfig's best match for `family` really is that family (not a substitute).
bool haveFamily(const std::string& family, std::string& matched) {
  FcPattern* pat = FcPatternCreate();
  if (!pat) return false;
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  // Fontconfig hands back the nearest font even for an unknown name, so a match alone proves
  // nothing and the names below decide.
  FcPattern* m = FcFontMatch(nullptr, pat, &res);
  bool found = false;
  if (m) {
    // Filled in whatever the return value is: resolveFontFamily reads it for "sans-serif" without
    // looking at the result.
    matched = fontFamilyOf(m);
    FcChar8* fam = nullptr;
    // A font may carry several family names, such as localised ones; one of them matching,
    // ignoring case, is enough.
    for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
      if (fam && strcasecmp(reinterpret_cast<const char*>(fam), family.c_str()) == 0) found = true;
    FcPatternDestroy(m);
  }
  FcPatternDestroy(pat);
  return found;
}

#if defined(__SANITIZE_ADDRESS__)
// Cairo's and fontconfig's font caches live as long as the process, which a leak checker reports
// as leaks; under one they are freed at exit (every surface is gone by then).
void releaseFontCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}
#endif

}  // namespace

// Asks fontconfig once per family name and keeps the answer, substitutes included. The lock is
// held across the lookup, so threads asking for the same new name cause one search.
std::string resolveFontFamily(const std::string& family) {
  static std::mutex lock;
  static std::map<std::string, std::string> cache;
  std::lock_guard<std::mutex> g(lock);
#if defined(__SANITIZE_ADDRESS__)
  static const bool registered = std::atexit(releaseFontCaches) == 0;
  (void)registered;
#endif
  auto it = cache.find(family);
  if (it != cache.end()) return it->second;
  std::string result = family;
  std::string matched;
  if (!FcInit()) {
    result = "sans-serif";
  } else if (!haveFamily(family, matched)) {
    std::string sans;
    haveFamily("sans-serif", sans);
    result = sans.empty() ? "sans-serif" : sans;
  }
  cache.emplace(family, result);
  return result;
}

// ---------------------------------------------------------------- device context

Status CairoDeviceContext::result() {
  return cairo_status(_cr) == CAIRO_STATUS_SUCCESS ? Status::Ok : Status::GenericError;
}

void CairoDeviceContext::beginGraphics() {
  cairo_save(_cr);
  ++_sessions;
  // A new graphics object starts unsmoothed and unclipped, as the platform's does.
  cairo_set_antialias(_cr, CAIRO_ANTIALIAS_NONE);
}

void CairoDeviceContext::endGraphics() {
  // A cairo_restore without its save would put the context into a lasting error state, so a
  // surplus end is ignored.
  if (_sessions > 0) {
    --_sessions;
    cairo_restore(_cr);
  }
}

Status CairoDeviceContext::setClip(const RectF* clip) {
  // cairo_clip can only narrow the present clip, so it is reset first; a null `clip` then leaves
  // the whole surface open.
  cairo_reset_clip(_cr);
  if (clip) {
    RectF r = clampRect(*clip);
    cairo_rectangle(_cr, r.x, r.y, r.width, r.height);
    cairo_clip(_cr);
  }
  return result();
}

Status CairoDeviceContext::setSmoothing(SmoothingMode mode) {
  bool smooth = mode == SmoothingMode::HighQuality || mode == SmoothingMode::AntiAlias;
  cairo_set_antialias(_cr, smooth ? CAIRO_ANTIALIAS_GOOD : CAIRO_ANTIALIAS_NONE);
  return result();
}

// Points within the box go to Cairo as one path, which gives joined corners and one continuous
// dash; otherwise each segment is cut and stroked by itself. `n` must be at least 1.
Status CairoDeviceContext::stroke(const Pen& pen, const PointF* pts, std::size_t n, bool closed) {
  bool all = std::all_of(pts, pts + n, inBounds);
  if (all) {
    setPen(_cr, pen, 0);
    cairo_new_path(_cr);
    cairo_move_to(_cr, pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < n; ++i) cairo_line_to(_cr, pts[i].x, pts[i].y);
    if (closed) cairo_close_path(_cr);
    cairo_stroke(_cr);
    return result();
  }
  // Far-off points: stroke the visible part of each segment, keeping the dash phase running.
  double run = 0;
  std::size_t segs = closed ? n : n - 1;
  for (std::size_t i = 0; i < segs; ++i) {
    PointF a = pts[i], b = pts[(i + 1) % n];
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y, len = std::hypot(dx, dy);
    double t0, t1;
    if (clipSegment(a.x, a.y, b.x, b.y, t0, t1)) {
      // The dash starts as far along as the hidden part reaches: with 50 units already run and a
      // segment of length 200 entering the box at t0 = 0.25, the offset is 50 + 50 = 100. fmod
      // keeps it below 1e6.
      setPen(_cr, pen, std::fmod(run + t0 * len, 1e6));
      cairo_new_path(_cr);
      cairo_move_to(_cr, a.x + t0 * dx, a.y + t0 * dy);
      cairo_line_to(_cr, a.x + t1 * dx, a.y + t1 * dy);
      cairo_stroke(_cr);
    }
    // The whole length counts even when nothing of the segment was visible. An infinite or NaN
    // length is left out, as it would spoil the offset of later segments.
    run += std::isfinite(len) ? len : 0;
  }
  return result();
}

Status CairoDeviceContext::fillPolygon(const SolidBrush& brush, const PointF* pts, std::size_t n,
                                       FillMode mode) {
  std::vector<PointF> clipped;
  if (!polygonToFill(pts, n, clipped)) return Status::Ok;
  setColor(_cr, brush.color);
  cairo_set_fill_rule(_cr, mode == FillMode::Alternate ? CAIRO_FILL_RULE_EVEN_ODD
                                                       : CAIRO_FILL_RULE_WINDING);
  cairo_new_path(_cr);
  cairo_move_to(_cr, pts[0].x, pts[0].y);
  for (std::size_t i = 1; i < n; ++i) cairo_line_to(_cr, pts[i].x, pts[i].y);
  cairo_close_path(_cr);
  cairo_fill(_cr);
  return result();
}

Status CairoDeviceContext::fillRectangle(const SolidBrush& brush, const RectF& r) {
  RectF c = clampRect(r);
  setColor(_cr, brush.color);
  cairo_new_path(_cr);
  cairo_rectangle(_cr, c.x, c.y, c.width, c.height);
  cairo_fill(_cr);
  return result();
}

Status CairoDeviceContext::fillEllipse(const SolidBrush& brush, const RectF& r) {
  RectF c = clampRect(r);
  // A zero scale has no inverse and would leave the context in an error state.
  if (c.width <= 0 || c.height <= 0) return Status::Ok;
  setColor(_cr, brush.color);
  cairo_new_path(_cr);
  cairo_save(_cr);
  // Builds a unit circle in moved and stretched coordinates; a 40 by 20 rectangle gives scales 20
  // and 10. The path is not part of the saved state, so it survives the restore, already an
  // ellipse in surface coordinates.
  cairo_translate(_cr, c.x + c.width / 2.0, c.y + c.height / 2.0);
  cairo_scale(_cr, c.width / 2.0, c.height / 2.0);
  cairo_arc(_cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_restore(_cr);
  cairo_fill(_cr);
  return result();
}

void CairoDeviceContext::selectFont(const Font& font) {
  std::string fam = resolveFontFamily(font.family);
  cairo_select_font_face(_cr, fam.c_str(),
                         (font.style & FontStyleItalic) ? CAIRO_FONT_SLANT_ITALIC
                                                        : CAIRO_FONT_SLANT_NORMAL,
                         font.bold() ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(_cr, font.sizePixels());
}

TextExtent CairoDeviceContext::measureText(const std::string& text, const Font& font) {
  cairo_save(_cr);
  selectFont(font);
  cairo_font_extents_t fe;
  cairo_font_extents(_cr, &fe);
  TextExtent e;
  e.height = float(fe.height);
  e.ascent = float(fe.ascent);
  if (!text.empty()) {
    cairo_text_extents_t te;
    cairo_text_extents(_cr, text.c_str(), &te);
    e.width = float(te.x_advance);
  }
  cairo_restore(_cr);
  return e;
}

Status CairoDeviceContext::drawString(const std::string& text, const Font& font,
                                      const SolidBrush& brush, const RectF& layout,
                                      const StringFormat& fmt) {
  if (text.empty()) return Status::Ok;
  TextExtent e = measureText(text, font);
  PointF tl = layoutText(layout, fmt, e.width, e.height);
  if (!inBounds(tl)) return Status::Ok;  // nowhere near the surface
  cairo_save(_cr);
  selectFont(font);
  setColor(_cr, brush.color);
  cairo_new_path(_cr);
  // Cairo places text by its baseline, while `tl` is the top left corner: a top of 10 with an
  // ascent of 12 puts the baseline at 22.
  cairo_move_to(_cr, tl.x, double(tl.y) + e.ascent);
  cairo_show_text(_cr, text.c_str());
  cairo_restore(_cr);
  return result();
}

Status CairoDeviceContext::flush() {
  cairo_surface_flush(cairo_get_target(_cr));
  return result();
}

// ---------------------------------------------------------------- surfaces

std::unique_ptr<CairoSurface> CairoSurface::create(SurfaceFormat format, int width, int height,
                                                   const std::string& path, std::string& error) {
  return make(format, width, height, path, nullptr, error);
}

std::unique_ptr<CairoSurface> CairoSurface::create(SurfaceFormat format, int width, int height,
                                                   ByteSink sink, std::string& error) {
  if (!sink) {
    error = "no place to write the image to";
    return nullptr;
  }
  return make(format, width, height, "", std::move(sink), error);
}

// Cairo's write callback for PNG and SVG alike; `closure` is the surface object itself. A false
// from the sink becomes a write error, which save() reports.
cairo_status_t CairoSurface::toSink(void* closure, const unsigned char* data, unsigned int length) {
  const auto* s = static_cast<const CairoSurface*>(closure);
  return s->_sink(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

std::unique_ptr<CairoSurface> CairoSurface::make(SurfaceFormat format, int width, int height,
                                                 const std::string& path, ByteSink sink,
                                                 std::string& error) {
  if (!sizeInRange(width, height, error)) return nullptr;
  std::unique_ptr<CairoSurface> s(new CairoSurface());
  s->_format = format;
  s->_width = width;
  s->_height = height;
  s->_path = path;
  s->_sink = std::move(sink);
  if (format == SurfaceFormat::Png) {
    s->_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  } else if (s->_sink) {
    // The callback may run until the surface is finished or destroyed, so it gets the object's own
    // address, which stays the same when the unique_ptr is returned. `_sink` has to be set before
    // this point.
    s->_surface = cairo_svg_surface_create_for_stream(&CairoSurface::toSink, s.get(), width, height);
    if (cairo_surface_status(s->_surface) == CAIRO_STATUS_SUCCESS)
      cairo_svg_surface_set_document_unit(s->_surface, CAIRO_SVG_UNIT_PX);
  } else {
    if (path.empty()) {
      error = "an SVG surface needs a file name";
      return nullptr;
    }
    s->_surface = cairo_svg_surface_create(path.c_str(), width, height);
    // Pixels, as the PNG of the same size, rather than Cairo's default points.
    if (cairo_surface_status(s->_surface) == CAIRO_STATUS_SUCCESS)
      cairo_svg_surface_set_document_unit(s->_surface, CAIRO_SVG_UNIT_PX);
  }
  // Cairo returns an error surface rather than null, so the status is what tells success.
  if (cairo_surface_status(s->_surface) != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot create the drawing surface: ") +
            cairo_status_to_string(cairo_surface_status(s->_surface));
    return nullptr;  // the destructor releases the nil surface
  }
  s->_cr = cairo_create(s->_surface);
  s->_dc = std::make_unique<CairoDeviceContext>(s->_cr);
  return s;
}

CairoSurface::~CairoSurface() {
  _dc.reset();
  if (_cr) cairo_destroy(_cr);
  if (_surface) cairo_surface_destroy(_surface);
}

ARGB CairoSurface::pixel(int x, int y) const {
  if (_format != SurfaceFormat::Png || x < 0 || y < 0 || x >= _width || y >= _height) return 0;
  // Drawing may still be pending; flushing brings the image memory up to date before it is read
  // directly.
  cairo_surface_flush(_surface);
  const unsigned char* data = cairo_image_surface_get_data(_surface);
  int stride = cairo_image_surface_get_stride(_surface);
  std::uint32_t v;
  std::memcpy(&v, data + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4, 4);
  // Stored premultiplied in native order.
  unsigned a = v >> 24;
  if (a == 0) return 0;
  // Undoes the alpha with rounding: a stored 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128.
  // The cap keeps a channel larger than its alpha from wrapping past 255.
  auto un = [a](unsigned c) { return std::uint8_t(std::min(255u, (c * 255 + a / 2) / a)); };
  return makeArgb(std::uint8_t(a), un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF));
}

bool CairoSurface::save(std::string& error) {
  // After a first success later calls do nothing, so drawing done since then is not written.
  if (_saved) return true;
  cairo_surface_flush(_surface);
  if (cairo_status(_cr) != CAIRO_STATUS_SUCCESS) {
    error = std::string("drawing failed: ") + cairo_status_to_string(cairo_status(_cr));
    return false;
  }
  cairo_status_t st;
  if (_format == SurfaceFormat::Png) {
    if (_sink) {
      st = cairo_surface_write_to_png_stream(_surface, &CairoSurface::toSink, this);
    } else if (_path.empty()) {
      error = "no file name to write the image to";
      return false;
    } else {
      st = cairo_surface_write_to_png(_surface, _path.c_str());
    }
  } else {
    // Finishing writes the rest of the SVG, and only then can the status show whether the output
    // was complete. The surface cannot be drawn on afterwards.
    cairo_surface_finish(_surface);
    st = cairo_surface_status(_surface);
  }
  if (st != CAIRO_STATUS_SUCCESS) {
    error = "cannot write " + _path + ": " + cairo_status_to_string(st);
    return false;
  }
  _saved = true;
  return true;
}

}  // namespace qelgfx
