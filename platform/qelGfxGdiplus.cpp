// GDI+ behind the drawing layer, through GDI+'s flat API only.
#include "platform/qelGfxGdiplus.h"

#include <windows.h>
#include <gdiplus.h>
#include <objidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/qelGfxClip.h"

namespace qelgfx {

namespace G = Gdiplus;
namespace F = Gdiplus::DllExports;

namespace {

G::GpGraphics* gfx(void* p) { return static_cast<G::GpGraphics*>(p); }

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

Status fromGdiplus(G::Status s) {
  switch (s) {
    case G::Ok: return Status::Ok;
    case G::InvalidParameter: return Status::InvalidParameter;
    case G::NotImplemented:
    case G::FontFamilyNotFound:
    case G::FontStyleNotFound:
    case G::GdiplusNotInitialized: return Status::NotAvailable;
    default: return Status::GenericError;
  }
}

// Owned GDI+ objects, freed however the call ends.
struct PenObj {
  G::GpPen* p = nullptr;
  ~PenObj() { if (p) F::GdipDeletePen(p); }
};
struct BrushObj {
  G::GpSolidFill* b = nullptr;
  ~BrushObj() { if (b) F::GdipDeleteBrush(b); }
};
struct FamilyObj {
  G::GpFontFamily* f = nullptr;
  ~FamilyObj() { if (f) F::GdipDeleteFontFamily(f); }
};
struct FontObj {
  G::GpFont* f = nullptr;
  ~FontObj() { if (f) F::GdipDeleteFont(f); }
};
struct FormatObj {
  G::GpStringFormat* f = nullptr;
  ~FormatObj() { if (f) F::GdipDeleteStringFormat(f); }
};

std::vector<G::PointF> toPoints(const PointF* pts, std::size_t n) {
  std::vector<G::PointF> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(pts[i].x, pts[i].y);
  return out;
}

// The family a font request resolves to: the family itself, else the generic sans-serif face.
G::Status makeFamily(const Font& font, FamilyObj& fam) {
  const std::wstring name = widen(resolveFontFamily(font.family));
  G::Status s = F::GdipCreateFontFamilyFromName(name.c_str(), nullptr, &fam.f);
  if (s != G::Ok) s = F::GdipGetGenericFontFamilySansSerif(&fam.f);
  return s;
}

int styleOf(const Font& font) {
  return (font.bold() ? G::FontStyleBold : 0) | ((font.style & FontStyleItalic) ? G::FontStyleItalic : 0);
}

// Typographic layout: no padding around the text and trailing spaces counted, so what is
// measured is what is drawn; no wrapping or clipping to the layout box.
G::Status makeFormat(FormatObj& fmt) {
  G::GpStringFormat* generic = nullptr;
  G::Status s = F::GdipStringFormatGetGenericTypographic(&generic);
  if (s != G::Ok) return s;
  s = F::GdipCloneStringFormat(generic, &fmt.f);
  if (s != G::Ok) return s;
  return F::GdipSetStringFormatFlags(
      fmt.f, G::StringFormatFlagsMeasureTrailingSpaces | G::StringFormatFlagsNoWrap |
                 G::StringFormatFlagsNoClip);
}

}  // namespace

bool startGdiplus() {
  static std::once_flag once;
  static bool started = false;
  // Never shut down: objects may be drawn with until the process ends.
  std::call_once(once, [] {
    ULONG_PTR token = 0;
    G::GdiplusStartupInput input;
    started = G::GdiplusStartup(&token, &input, nullptr) == G::Ok;
  });
  return started;
}

std::string resolveFontFamily(const std::string& family) {
  static std::mutex lock;
  static std::map<std::string, std::string> cache;
  std::lock_guard<std::mutex> g(lock);
  auto it = cache.find(family);
  if (it != cache.end()) return it->second;
  std::string result = family;
  G::GpFontFamily* f = nullptr;
  const std::wstring w = widen(family);
  if (!startGdiplus() || w.empty() || F::GdipCreateFontFamilyFromName(w.c_str(), nullptr, &f) != G::Ok) {
    result.clear();
    if (startGdiplus() && F::GdipGetGenericFontFamilySansSerif(&f) == G::Ok) {
      WCHAR name[LF_FACESIZE] = {};
      if (F::GdipGetFamilyName(f, name, LANG_NEUTRAL) == G::Ok) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
          result.assign(std::size_t(n - 1), '\0');
          WideCharToMultiByte(CP_UTF8, 0, name, -1, result.data(), n, nullptr, nullptr);
        }
      }
    }
    if (result.empty()) result = "Microsoft Sans Serif";
  }
  if (f) F::GdipDeleteFontFamily(f);
  cache.emplace(family, result);
  return result;
}

// ---------------------------------------------------------------- device context

std::unique_ptr<GdiplusDeviceContext> GdiplusDeviceContext::onHdc(void* hdc) {
  std::unique_ptr<GdiplusDeviceContext> dc(new GdiplusDeviceContext());
  dc->_hdc = hdc;
  return dc;
}

std::unique_ptr<GdiplusDeviceContext> GdiplusDeviceContext::onImage(void* image) {
  std::unique_ptr<GdiplusDeviceContext> dc(new GdiplusDeviceContext());
  dc->_image = image;
  return dc;
}

GdiplusDeviceContext::~GdiplusDeviceContext() {
  if (_g) F::GdipDeleteGraphics(gfx(_g));
}

Status GdiplusDeviceContext::check(int gdiplusStatus) {
  if (gdiplusStatus != G::Ok) {
    _lastGdiplus = gdiplusStatus;
    ++_failures;
  }
  return fromGdiplus(G::Status(gdiplusStatus));
}

void GdiplusDeviceContext::beginGraphics() {
  ++_sessions;
  if (_sessions > 1) {
    // A nested session keeps the outer one's state to restore at its end.
    G::GraphicsState st = 0;
    _saved.push_back(_g && check(F::GdipSaveGraphics(gfx(_g), &st)) == Status::Ok ? st : ~0u);
  } else {
    G::GpGraphics* g = nullptr;
    G::Status s = G::GdiplusNotInitialized;
    if (startGdiplus()) {
      if (_image) s = F::GdipGetImageGraphicsContext(static_cast<G::GpImage*>(_image), &g);
      else if (_hdc) s = F::GdipCreateFromHDC(static_cast<HDC>(_hdc), &g);
      else s = G::InvalidParameter;
    }
    check(s);
    _g = s == G::Ok ? g : nullptr;
    if (!_g) return;
    // A new graphics object starts unsmoothed and unclipped, in pixels.
    check(F::GdipSetPageUnit(gfx(_g), G::UnitPixel));
    check(F::GdipSetSmoothingMode(gfx(_g), G::SmoothingModeNone));
    // Pixel i spans i to i + 1, as on the other surfaces (GDI+ centres it on i). A shift
    // rather than the half pixel-offset mode, which Wine's GDI+ does not honour.
    check(F::GdipTranslateWorldTransform(gfx(_g), -0.5f, -0.5f, G::MatrixOrderPrepend));
  }
}

void GdiplusDeviceContext::endGraphics() {
  if (_sessions == 0) return;
  --_sessions;
  if (_sessions > 0) {
    const unsigned st = _saved.empty() ? ~0u : _saved.back();
    if (!_saved.empty()) _saved.pop_back();
    if (_g && st != ~0u) check(F::GdipRestoreGraphics(gfx(_g), st));
  } else if (_g) {
    F::GdipDeleteGraphics(gfx(_g));
    _g = nullptr;
  }
}

Status GdiplusDeviceContext::setClip(const RectF* clip) {
  if (!_g) return check(G::InvalidParameter);
  if (!clip) return check(F::GdipResetClip(gfx(_g)));
  const RectF r = clampRect(*clip);
  return check(F::GdipSetClipRect(gfx(_g), r.x, r.y, r.width, r.height, G::CombineModeReplace));
}

Status GdiplusDeviceContext::setSmoothing(SmoothingMode mode) {
  if (!_g) return check(G::InvalidParameter);
  // The layer numbers its modes as GDI+ does.
  Status s = check(F::GdipSetSmoothingMode(gfx(_g), G::SmoothingMode(int(mode))));
  const bool smooth = mode == SmoothingMode::HighQuality || mode == SmoothingMode::AntiAlias;
  check(F::GdipSetTextRenderingHint(gfx(_g), smooth ? G::TextRenderingHintAntiAliasGridFit
                                                    : G::TextRenderingHintSystemDefault));
  return s;
}

namespace {

// A pen as the layer describes it; GDI+ scales dash lengths by the pen width itself.
G::Status makePen(const Pen& pen, PenObj& p) {
  G::Status s = F::GdipCreatePen1(pen.color, std::max(1.0f, pen.width), G::UnitPixel, &p.p);
  if (s != G::Ok) return s;
  switch (pen.dashStyle) {
    case DashStyle::Dash: return F::GdipSetPenDashStyle(p.p, G::DashStyleDash);
    case DashStyle::Dot: return F::GdipSetPenDashStyle(p.p, G::DashStyleDot);
    case DashStyle::Custom:
      return F::GdipSetPenDashArray(p.p, pen.dashPattern.data(), int(pen.dashPattern.size()));
    default: return G::Ok;
  }
}

}  // namespace

Status GdiplusDeviceContext::stroke(const Pen& pen, const PointF* pts, std::size_t n, bool closed) {
  if (!_g) return check(G::InvalidParameter);
  PenObj p;
  if (Status s = check(makePen(pen, p)); s != Status::Ok) return s;
  if (std::all_of(pts, pts + n, inBounds)) {
    const std::vector<G::PointF> gp = toPoints(pts, n);
    if (closed) return check(F::GdipDrawPolygon(gfx(_g), p.p, gp.data(), int(n)));
    return check(F::GdipDrawLines(gfx(_g), p.p, gp.data(), int(n)));
  }
  // Far-off points: the visible part of each segment, the dash phase running on.
  Status result = Status::Ok;
  double run = 0;
  const double w = std::max(1.0f, pen.width);
  const std::size_t segs = closed ? n : n - 1;
  for (std::size_t i = 0; i < segs; ++i) {
    const PointF a = pts[i], b = pts[(i + 1) % n];
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, len = std::hypot(dx, dy);
    double t0, t1;
    if (clipSegment(a.x, a.y, b.x, b.y, t0, t1)) {
      if (pen.dashStyle != DashStyle::Solid)
        check(F::GdipSetPenDashOffset(p.p, float(std::fmod(run + t0 * len, 1e6) / w)));
      Status s = check(F::GdipDrawLine(gfx(_g), p.p, float(a.x + t0 * dx), float(a.y + t0 * dy),
                                       float(a.x + t1 * dx), float(a.y + t1 * dy)));
      if (s != Status::Ok) result = s;
    }
    run += std::isfinite(len) ? len : 0;
  }
  return result;
}

Status GdiplusDeviceContext::fillPolygon(const SolidBrush& brush, const PointF* pts,
                                         std::size_t n, FillMode mode) {
  if (!_g) return check(G::InvalidParameter);
  std::vector<PointF> clipped;
  if (!polygonToFill(pts, n, clipped)) return Status::Ok;
  BrushObj b;
  if (Status s = check(F::GdipCreateSolidFill(brush.color, &b.b)); s != Status::Ok) return s;
  const std::vector<G::PointF> gp = toPoints(pts, n);
  return check(F::GdipFillPolygon(gfx(_g), b.b, gp.data(), int(n),
                                  mode == FillMode::Alternate ? G::FillModeAlternate
                                                              : G::FillModeWinding));
}

Status GdiplusDeviceContext::fillRectangle(const SolidBrush& brush, const RectF& r) {
  if (!_g) return check(G::InvalidParameter);
  const RectF c = clampRect(r);
  BrushObj b;
  if (Status s = check(F::GdipCreateSolidFill(brush.color, &b.b)); s != Status::Ok) return s;
  return check(F::GdipFillRectangle(gfx(_g), b.b, c.x, c.y, c.width, c.height));
}

Status GdiplusDeviceContext::fillEllipse(const SolidBrush& brush, const RectF& r) {
  if (!_g) return check(G::InvalidParameter);
  const RectF c = clampRect(r);
  if (c.width <= 0 || c.height <= 0) return Status::Ok;
  BrushObj b;
  if (Status s = check(F::GdipCreateSolidFill(brush.color, &b.b)); s != Status::Ok) return s;
  return check(F::GdipFillEllipse(gfx(_g), b.b, c.x, c.y, c.width, c.height));
}

TextExtent GdiplusDeviceContext::measureText(const std::string& text, const Font& font) {
  TextExtent e;
  if (!_g) {
    // Measuring needs a graphics object: a layout that measures before it draws gets one for
    // the call.
    beginGraphics();
    if (_g) e = measureText(text, font);
    endGraphics();
    return e;
  }
  FamilyObj fam;
  FontObj f;
  if (check(makeFamily(font, fam)) != Status::Ok) return e;
  const int style = styleOf(font);
  if (check(F::GdipCreateFont(fam.f, font.sizePixels(), style, G::UnitPixel, &f.f)) != Status::Ok)
    return e;
  G::REAL lineHeight = 0;
  if (check(F::GdipGetFontHeight(f.f, gfx(_g), &lineHeight)) == Status::Ok) e.height = lineHeight;
  UINT16 em = 0, ascent = 0;
  if (check(F::GdipGetEmHeight(fam.f, style, &em)) == Status::Ok &&
      check(F::GdipGetCellAscent(fam.f, style, &ascent)) == Status::Ok && em > 0)
    e.ascent = font.sizePixels() * float(ascent) / float(em);
  if (text.empty()) return e;
  FormatObj fmt;
  if (check(makeFormat(fmt)) != Status::Ok) return e;
  const std::wstring w = widen(text);
  const G::RectF layout(0, 0, 0, 0);
  G::RectF box;
  if (check(F::GdipMeasureString(gfx(_g), w.c_str(), int(w.size()), f.f, &layout, fmt.f, &box,
                                 nullptr, nullptr)) == Status::Ok)
    e.width = box.Width;
  return e;
}

Status GdiplusDeviceContext::drawString(const std::string& text, const Font& font,
                                        const SolidBrush& brush, const RectF& layout,
                                        const StringFormat& sf) {
  if (!_g) return check(G::InvalidParameter);
  if (text.empty()) return Status::Ok;
  const int failuresBefore = _failures;
  const TextExtent e = measureText(text, font);
  if (_failures != failuresBefore) return fromGdiplus(G::Status(_lastGdiplus));
  const PointF tl = layoutText(layout, sf, e.width, e.height);
  if (!inBounds(tl)) return Status::Ok;  // nowhere near the surface
  FamilyObj fam;
  FontObj f;
  FormatObj fmt;
  BrushObj b;
  if (Status s = check(makeFamily(font, fam)); s != Status::Ok) return s;
  if (Status s = check(F::GdipCreateFont(fam.f, font.sizePixels(), styleOf(font), G::UnitPixel, &f.f));
      s != Status::Ok)
    return s;
  if (Status s = check(makeFormat(fmt)); s != Status::Ok) return s;
  if (Status s = check(F::GdipCreateSolidFill(brush.color, &b.b)); s != Status::Ok) return s;
  const std::wstring w = widen(text);
  const G::RectF at(tl.x, tl.y, 0, 0);
  return check(F::GdipDrawString(gfx(_g), w.c_str(), int(w.size()), f.f, &at, fmt.f, b.b));
}

Status GdiplusDeviceContext::flush() {
  if (!_g) return check(G::InvalidParameter);
  return check(F::GdipFlush(gfx(_g), G::FlushIntentionSync));
}

// ---------------------------------------------------------------- surfaces

namespace {

bool pngEncoder(CLSID& clsid) {
  UINT count = 0, bytes = 0;
  if (F::GdipGetImageEncodersSize(&count, &bytes) != G::Ok || count == 0 || bytes == 0) return false;
  std::vector<unsigned char> buf(bytes);
  auto* codecs = reinterpret_cast<G::ImageCodecInfo*>(buf.data());
  if (F::GdipGetImageEncoders(count, bytes, codecs) != G::Ok) return false;
  for (UINT i = 0; i < count; ++i)
    if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, L"image/png") == 0) {
      clsid = codecs[i].Clsid;
      return true;
    }
  return false;
}

}  // namespace

std::unique_ptr<GdiplusSurface> GdiplusSurface::create(SurfaceFormat format, int width, int height,
                                                       const std::string& path, std::string& error) {
  if (!sizeInRange(width, height, error)) return nullptr;
  if (format != SurfaceFormat::Png) {
    error = "SVG output needs the Cairo build of qelvane; write a .png file here";
    return nullptr;
  }
  if (!startGdiplus()) {
    error = "cannot start GDI+";
    return nullptr;
  }
  std::unique_ptr<GdiplusSurface> s(new GdiplusSurface());
  s->_width = width;
  s->_height = height;
  s->_path = path;
  G::GpBitmap* bmp = nullptr;
  const G::Status st =
      F::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat32bppARGB, nullptr, &bmp);
  if (st != G::Ok || !bmp) {
    error = "cannot create the drawing surface (GDI+ status " + std::to_string(int(st)) + ")";
    return nullptr;
  }
  s->_bitmap = bmp;
  // Start transparent, as an image surface does elsewhere.
  G::GpGraphics* g = nullptr;
  if (F::GdipGetImageGraphicsContext(bmp, &g) == G::Ok) {
    F::GdipGraphicsClear(g, 0);
    F::GdipDeleteGraphics(g);
  }
  s->_dc = GdiplusDeviceContext::onImage(bmp);
  return s;
}

std::unique_ptr<GdiplusSurface> GdiplusSurface::create(SurfaceFormat format, int width, int height,
                                                       ByteSink sink, std::string& error) {
  auto s = create(format, width, height, std::string(), error);
  if (s) s->_sink = std::move(sink);
  return s;
}

GdiplusSurface::~GdiplusSurface() {
  _dc.reset();
  if (_bitmap) F::GdipDisposeImage(static_cast<G::GpImage*>(_bitmap));
}

ARGB GdiplusSurface::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= _width || y >= _height) return 0;
  G::ARGB v = 0;
  if (F::GdipBitmapGetPixel(static_cast<G::GpBitmap*>(_bitmap), x, y, &v) != G::Ok) return 0;
  return (v >> 24) == 0 ? 0 : ARGB(v);
}

bool GdiplusSurface::save(std::string& error) {
  if (_saved) return true;
  if (_path.empty() && !_sink) {
    error = "no file name to write the image to";
    return false;
  }
  CLSID png;
  if (!pngEncoder(png)) {
    error = "GDI+ has no PNG encoder";
    return false;
  }
  // Encoded in memory and written with a shared open: the file may already be open elsewhere
  // (the atomic writer holds its temporary file), which GDI+'s own file open would not share.
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK || stream == nullptr) {
    error = "cannot encode the PNG: out of memory";
    return false;
  }
  const G::Status st = F::GdipSaveImageToStream(static_cast<G::GpImage*>(_bitmap), stream, &png, nullptr);
  STATSTG stat{};
  HGLOBAL mem = nullptr;
  bool ok = st == G::Ok && stream->Stat(&stat, STATFLAG_NONAME) == S_OK &&
            GetHGlobalFromStream(stream, &mem) == S_OK;
  if (ok) {
    const void* bytes = GlobalLock(mem);
    const std::size_t n = std::size_t(stat.cbSize.QuadPart);
    if (_sink) {
      ok = bytes != nullptr && _sink(static_cast<const unsigned char*>(bytes), n);
    } else {
      FILE* f = _wfopen(widen(_path).c_str(), L"wb");
      ok = bytes != nullptr && f != nullptr && std::fwrite(bytes, 1, n, f) == n;
      if (f != nullptr && std::fclose(f) != 0) ok = false;
    }
    if (bytes != nullptr) GlobalUnlock(mem);
  }
  stream->Release();
  if (!ok) {
    error = st != G::Ok ? "cannot encode the PNG (GDI+ status " + std::to_string(int(st)) + ")"
                        : "cannot write " + _path;
    return false;
  }
  _saved = true;
  return true;
}

}  // namespace qelgfx
