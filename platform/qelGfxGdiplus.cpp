// GDI+ behind the drawing layer, through GDI+'s flat API only.
#include "platform/qelGfxGdiplus.h"

#include <windows.h>
#include <gdiplus.h>
#include <objidl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

#include "platform/qelGfxClip.h"

namespace qelgfx {

namespace G = Gdiplus;
namespace F = Gdiplus::DllExports;

namespace {

G::GpGraphics* gfx(void* p) { return static_cast<G::GpGraphics*>(p); }

// UTF-8 to UTF-16 in two calls, the first asking only for the length. The explicit size means no
// terminator is counted. Empty input returns early because the conversion treats a length of 0 as
// an error. A character above U+FFFF becomes two units.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(std::size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Folds GDI+'s codes into the layer's few. A missing font or a GDI+ that did not start counts as
// NotAvailable, so a caller can tell "cannot be had here" from a drawing that went wrong.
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

// Reduces a font's style to the bold and italic bits, the same two that resolveFontFamily keeps in
// its cache key.
int styleOf(const Font& font) {
  return (font.bold() ? G::FontStyleBold : 0) | ((font.style & FontStyleItalic) ? G::FontStyleItalic : 0);
}

// Typographic layout: no padding around the text and trailing spaces counted, so what is
// measured is what is drawn; no wrapping or clipping to the layout box.
G::Status makeFormat(FormatObj& fmt) {
  // The generic format is shared within GDI+, so the flags are set on a clone, which `fmt` owns
  // and frees even when setting them fails.
  G::GpStringFormat* generic = nullptr;
  G::Status s = F::GdipStringFormatGetGenericTypographic(&generic);
  if (s != G::Ok) return s;
  s = F::GdipCloneStringFormat(generic, &fmt.f);
  if (s != G::Ok) return s;
  return F::GdipSetStringFormatFlags(
      fmt.f, G::StringFormatFlagsMeasureTrailingSpaces | G::StringFormatFlagsNoWrap |
                 G::StringFormatFlagsNoClip);
}

std::string narrow(const WCHAR* w) {
  // With a length of -1 the count includes the terminator: "Arial" gives n = 6 and a string of 5.
  // The second call's final zero lands on the string's own terminator. A count of 1 is an empty
  // name.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(std::size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

std::string familyName(G::GpFontFamily* f) {
  WCHAR name[LF_FACESIZE] = {};
  return F::GdipGetFamilyName(f, name, LANG_NEUTRAL) == G::Ok ? narrow(name) : std::string();
}

void logToStderr(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// Which family each request is drawn with, which glyphs each family has, and the one message
// about fonts a process gives. Everything under one lock: text may be drawn from several threads.
struct FontState {
  std::mutex lock;
  FontChoice choice;
  FontLog log = logToStderr;
  bool logged = false;
  // Keyed by style too, as a family may exist without a bold or italic face and then resolve to
  // another one.
  std::map<std::pair<std::string, int>, std::string> resolved;  // "" = no family at all
  // Per family, whether GDI has a glyph for a UTF-16 unit. It depends on the system and not on the
  // font choice, so setFontChoice leaves it alone.
  std::map<std::string, std::map<wchar_t, bool>> coverage;
  std::map<wchar_t, std::string> glyphFamily;  // "" = in no family
  std::vector<std::string> installed;
  // Set before the first attempt, so a system that fails to list its fonts is not asked again.
  bool installedRead = false;
};

// One state for the process, built on first use. The helpers that take it as a parameter expect
// the caller to hold its lock already; the mutex is not recursive, so they must not call
// resolveFontFamily, glyphFamily or textRuns, which take it themselves.
FontState& fontState() {
  static FontState s;
  return s;
}

// A family a font of this style can be made from; false when the system lacks either.
bool usable(const std::string& family, int style) {
  if (family.empty()) return false;
  FamilyObj fam;
  const std::wstring w = widen(family);
  if (F::GdipCreateFontFamilyFromName(w.c_str(), nullptr, &fam.f) != G::Ok) return false;
  FontObj f;
  // A family can exist without the style, so a trial font is made; its size does not matter, and
  // both objects are freed on return.
  return F::GdipCreateFont(fam.f, 10.0f, style, G::UnitPixel, &f.f) == G::Ok;
}

const std::vector<std::string>& installedFamilies(FontState& st) {
  if (st.installedRead) return st.installed;
  st.installedRead = true;
  G::GpFontCollection* c = nullptr;
  INT n = 0, got = 0;
  if (F::GdipNewInstalledFontCollection(&c) != G::Ok ||
      F::GdipGetFontCollectionFamilyCount(c, &n) != G::Ok || n <= 0)
    return st.installed;
  std::vector<G::GpFontFamily*> list(std::size_t(n), nullptr);
  if (F::GdipGetFontCollectionFamilyList(c, n, list.data(), &got) != G::Ok) return st.installed;
  for (INT i = 0; i < got && i < n; ++i)
    if (list[std::size_t(i)]) {
      std::string name = familyName(list[std::size_t(i)]);
      // Names starting with '@' are the vertical-writing variants of fonts and would draw the
      // text's characters turned.
      if (!name.empty() && name[0] != '@') st.installed.push_back(std::move(name));
    }
  // A plain sans-serif face first, if there is one.
  std::stable_partition(st.installed.begin(), st.installed.end(), [](const std::string& f) {
    // The partition is stable, so the system's order holds within both groups: Arial, DejaVu Sans
    // Mono, DejaVu Sans becomes DejaVu Sans, Arial, DejaVu Sans Mono.
    return f.find("Sans") != std::string::npos && f.find("Mono") == std::string::npos;
  });
  return st.installed;
}

// Joins names for a message: one name stands alone, two give "A or B", three give "A, B or C".
std::string joined(const std::vector<std::string>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return s;
}

// Gives the first message and drops the rest until setFontChoice clears the flag. The log function
// runs while the font lock is held, so it must not ask for a font or change the choice itself.
void logOnce(FontState& st, const std::string& message) {
  if (st.logged) return;
  st.logged = true;
  if (st.log) st.log(message);
}

// The requested family, else the first of the fallback list, else the generic sans-serif face,
// else any installed family; "" when the system has none at all.
std::string resolveLocked(FontState& st, const std::string& family, int style) {
  const auto key = std::make_pair(family, style);
  // An empty result is remembered too, so a system without a fitting font is searched once per
  // family and style rather than at each text.
  if (auto it = st.resolved.find(key); it != st.resolved.end()) return it->second;
  std::string result;
  std::vector<std::string> tried;
  if (!family.empty()) tried.push_back(family);
  // Keeps the order of preference and skips repeats, so that no family is tried, or named in the
  // message, twice.
  for (const std::string& f : st.choice.families)
    if (std::find(tried.begin(), tried.end(), f) == tried.end()) tried.push_back(f);
  for (const std::string& f : tried)
    if (usable(f, style)) {
      result = f;
      break;
    }
  // A generic face found here is used without a message; the one below is for when this step gives
  // nothing either.
  if (result.empty() && st.choice.genericSansSerif) {
    FamilyObj sans;
    if (F::GdipGetGenericFontFamilySansSerif(&sans.f) == G::Ok) {
      std::string name = familyName(sans.f);
      // The generic family is also tested in the wanted style, since callers will make a font from
      // the name and style together.
      if (usable(name, style)) result = std::move(name);
    }
  }
  if (result.empty()) {
    tried.push_back("the system's sans-serif face");
    if (st.choice.anyInstalled)
      for (const std::string& f : installedFamilies(st))
        if (usable(f, style)) {
          result = f;
          break;
        }
    logOnce(st, result.empty()
                    ? "qelvane: no font to draw text with: none of " + joined(tried) +
                          " is installed, and no other font is; charts are drawn without text"
                    : "qelvane: none of the fonts " + joined(tried) +
                          " is installed; text is drawn in " + result);
  }
  st.resolved.emplace(key, result);
  return result;
}

// Whether `family` has a glyph for each UTF-16 unit of `w`, asked of GDI once per family and
// unit. Surrogates and control characters count as present: they go to the first font as before.
void checkCoverage(FontState& st, const std::string& family, const std::wstring& w) {
  std::map<wchar_t, bool>& known = st.coverage[family];
  std::wstring ask;
  // Collects the units not yet known, without repeats: for "aab" with 'a' already known, GDI is
  // asked about "b" alone. When nothing is left, no font or device context is made.
  for (wchar_t c : w)
    if (c >= 0x20 && (c < 0xD800 || c > 0xDFFF) && !known.count(c) && ask.find(c) == std::wstring::npos)
      ask.push_back(c);
  if (ask.empty()) return;
  // Starts from "present", so if GDI gives no font, no device context or no glyph indices, the
  // text stays in the requested family instead of being sent elsewhere. That answer is recorded
  // like any other.
  std::vector<bool> present(ask.size(), true);
  LOGFONTW lf{};
  lf.lfHeight = -32;
  lf.lfCharSet = DEFAULT_CHARSET;
  const std::wstring wf = widen(family);
  // The structure was zeroed, so copying at most LF_FACESIZE - 1 units leaves the name terminated
  // even when it is cut.
  std::wcsncpy(lf.lfFaceName, wf.c_str(), LF_FACESIZE - 1);
  HFONT hf = CreateFontIndirectW(&lf);
  HDC dc = hf ? CreateCompatibleDC(nullptr) : nullptr;
  if (dc) {
    HGDIOBJ old = SelectObject(dc, hf);
    WCHAR face[LF_FACESIZE] = {};
    std::vector<WORD> idx(ask.size(), 0);
    // GDI's font mapper selects some font for an unknown name as well, so the face it really chose
    // is compared with the request before its glyphs are believed.
    if (GetTextFaceW(dc, LF_FACESIZE, face) > 0 && _wcsicmp(face, wf.c_str()) != 0) {
      // GDI gave a substitute: the family itself is not there.
      present.assign(ask.size(), false);
    } else if (GetGlyphIndicesW(dc, ask.c_str(), int(ask.size()), idx.data(),
                                GGI_MARK_NONEXISTING_GLYPHS) != GDI_ERROR) {
      // With GGI_MARK_NONEXISTING_GLYPHS a missing glyph comes back as 0xFFFF rather than as the
      // index of the font's default glyph.
      for (std::size_t i = 0; i < ask.size(); ++i) present[i] = idx[i] != 0xFFFF;
    }
    // The old font goes back in first: GDI does not delete a font properly while it is selected
    // into a device context.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  if (hf) DeleteObject(hf);
  for (std::size_t i = 0; i < ask.size(); ++i) known[ask[i]] = present[i];
}

bool hasGlyph(FontState& st, const std::string& family, wchar_t c) {
  checkCoverage(st, family, std::wstring(1, c));
  return st.coverage[family][c];
}

// The first family with a glyph for `c`: the glyph list, then every installed family.
std::string glyphFamilyLocked(FontState& st, wchar_t c) {
  if (auto it = st.glyphFamily.find(c); it != st.glyphFamily.end()) return it->second;
  std::string result;
  for (const std::string& f : st.choice.glyphFamilies)
    if (usable(f, G::FontStyleRegular) && hasGlyph(st, f, c)) {
      result = f;
      break;
    }
  if (result.empty() && st.choice.anyInstalled)
    for (const std::string& f : installedFamilies(st))
      if (usable(f, G::FontStyleRegular) && hasGlyph(st, f, c)) {
        result = f;
        break;
      }
  st.glyphFamily.emplace(c, result);
  return result;
}

// Marks the program draws in text, drawn by hand where no installed font has them.
constexpr wchar_t kSunMark = 0x263C;  // WHITE SUN WITH RAYS
bool drawnMark(wchar_t c) { return c == kSunMark; }
// Shared by measureRuns and drawSun, so the sun sits in the middle of the width measured for it:
// at 20 pixels the mark takes 18.
float markAdvance(float emPixels) { return emPixels * 0.9f; }

// A piece of a text drawn in one font, or a drawn mark.
struct TextRun {
  std::wstring text;
  std::string family;
  bool mark = false;
};

// `w` cut where the font changes: the chosen family wherever it has the glyph, a family that has
// it elsewhere, a drawn mark where none has it.
std::vector<TextRun> textRuns(const std::string& primary, const std::wstring& w) {
  // Takes the font lock itself, so the caller must not hold it. measureRuns resolves the primary
  // family first, and that call has released the lock by the time it gets here.
  FontState& st = fontState();
  std::lock_guard<std::mutex> g(st.lock);
  // Checks the whole text at once, so the loop below needs no GDI call for the primary family.
  checkCoverage(st, primary, w);
  // This reference stays good while glyphFamilyLocked adds other families, as inserting into a
  // std::map does not move its existing elements.
  const std::map<wchar_t, bool>& known = st.coverage[primary];
  std::vector<TextRun> runs;
  for (wchar_t c : w) {
    auto it = known.find(c);
    std::string family = primary;
    bool mark = false;
    // Units with no entry are surrogates and control characters, which were not asked about; they
    // stay in the primary family, so the two halves of a surrogate pair stay together.
    if (it != known.end() && !it->second) {
      family = glyphFamilyLocked(st, c);
      if (family.empty()) {
        mark = drawnMark(c);
        // When no family has the glyph and it is not a drawn mark, the primary family still gets
        // it and shows whatever it has for a missing glyph.
        family = mark ? std::string() : primary;
      }
    }
    // A mark stands alone in its run, and the unit after it opens a new one: 'a', a drawn sun, 'b'
    // gives three runs, while "ab" in one family gives one.
    if (runs.empty() || runs.back().mark || mark || runs.back().family != family)
      runs.push_back(TextRun{std::wstring(), family, mark});
    runs.back().text.push_back(c);
  }
  return runs;
}

}  // namespace

bool startGdiplus() {
  static std::once_flag once;
  static bool started = false;
  // Never shut down: objects may be drawn with until the process ends.
  std::call_once(once, [] {
    // The outcome is kept whether good or bad, so a failed start is not retried. The token serves
    // only for a shutdown, so it is not stored.
    ULONG_PTR token = 0;
    G::GdiplusStartupInput input;
    started = G::GdiplusStartup(&token, &input, nullptr) == G::Ok;
  });
  return started;
}

std::string resolveFontFamily(const std::string& family, int style) {
  // GDI+ has to be running before a font call is made, so the start comes first and its failure
  // reads as "no family".
  if (!startGdiplus()) return {};
  FontState& st = fontState();
  std::lock_guard<std::mutex> g(st.lock);
  // Other style bits are masked off, so that requests differing only in them share one cache
  // entry.
  return resolveLocked(st, family, style & (FontStyleBold | FontStyleItalic));
}

std::string glyphFamily(char32_t c) {
  // The glyph tables are keyed by a single UTF-16 unit, so a character that needs a surrogate pair
  // gets no answer.
  if (!startGdiplus() || c > 0xFFFF) return {};
  FontState& st = fontState();
  std::lock_guard<std::mutex> g(st.lock);
  return glyphFamilyLocked(st, wchar_t(c));
}

// Forgets the answers that followed from the old choice and allows a new message. Glyph coverage
// and the list of installed families come from the system and are kept. An empty `log` brings back
// the one that writes to stderr.
void setFontChoice(const FontChoice& choice, FontLog log) {
  FontState& st = fontState();
  std::lock_guard<std::mutex> g(st.lock);
  st.choice = choice;
  st.log = log ? log : logToStderr;
  st.logged = false;
  st.resolved.clear();
  st.glyphFamily.clear();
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

// Frees a graphics object left by an unfinished session. The device handle or image behind it is
// not released here: it belongs to the caller and has to outlive this object.
GdiplusDeviceContext::~GdiplusDeviceContext() {
  if (_g) F::GdipDeleteGraphics(gfx(_g));
}

// GDI+ results pass through here to be counted and translated. A success does not clear the last
// failure, so that code keeps describing the most recent call that went wrong.
Status GdiplusDeviceContext::check(int gdiplusStatus) {
  if (gdiplusStatus != G::Ok) {
    _lastGdiplus = gdiplusStatus;
    ++_failures;
  }
  return fromGdiplus(G::Status(gdiplusStatus));
}

void GdiplusDeviceContext::beginGraphics() {
  // Counted even when no graphics object can be made, so that endGraphics stays balanced; the
  // drawing calls then return InvalidParameter.
  ++_sessions;
  if (_sessions > 1) {
    // A nested session keeps the outer one's state to restore at its end.
    G::GraphicsState st = 0;
    // ~0u stands for "nothing saved". It is pushed all the same, so that the stack has one entry
    // per nested session and each end pops its own.
    _saved.push_back(_g && check(F::GdipSaveGraphics(gfx(_g), &st)) == Status::Ok ? st : ~0u);
  } else {
    G::GpGraphics* g = nullptr;
    // Stands as the result when GDI+ does not start, and reaches the failure record through
    // check() as NotAvailable.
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
  // Still inside an outer session: put back the state saved at the matching begin. With two
  // begins, the first end restores and the second deletes the graphics object.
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
  // Replace rather than intersect, so a new clip may be larger than the previous one.
  return check(F::GdipSetClipRect(gfx(_g), r.x, r.y, r.width, r.height, G::CombineModeReplace));
}

Status GdiplusDeviceContext::setSmoothing(SmoothingMode mode) {
  if (!_g) return check(G::InvalidParameter);
  // The layer numbers its modes as GDI+ does.
  Status s = check(F::GdipSetSmoothingMode(gfx(_g), G::SmoothingMode(int(mode))));
  const bool smooth = mode == SmoothingMode::HighQuality || mode == SmoothingMode::AntiAlias;
  // Text follows the same switch as shapes. A failure here is recorded by check() but not
  // returned; the result is that of the smoothing mode itself.
  check(F::GdipSetTextRenderingHint(gfx(_g), smooth ? G::TextRenderingHintAntiAliasGridFit
                                                    : G::TextRenderingHintSystemDefault));
  return s;
}

namespace {

// A pen as the layer describes it; GDI+ scales dash lengths by the pen width itself.
G::Status makePen(const Pen& pen, PenObj& p) {
  // The pen belongs to `p` from here on, so it is freed even when setting the dash fails. Widths
  // below 1 are drawn as 1, and a new pen is solid, so that style needs no call.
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
  // With every point in the box the outline goes out in one call, which keeps its corners joined.
  // `n` must be at least 1, or `n - 1` below would wrap around.
  if (std::all_of(pts, pts + n, inBounds)) {
    const std::vector<G::PointF> gp = toPoints(pts, n);
    if (closed) return check(F::GdipDrawPolygon(gfx(_g), p.p, gp.data(), int(n)));
    return check(F::GdipDrawLines(gfx(_g), p.p, gp.data(), int(n)));
  }
  // Far-off points: the visible part of each segment, the dash phase running on.
  Status result = Status::Ok;
  double run = 0;
  const double w = std::max(1.0f, pen.width);
  // A closed outline has one more segment, from the last point back to the first: with n = 3 the
  // third pair is points 2 and 0.
  const std::size_t segs = closed ? n : n - 1;
  for (std::size_t i = 0; i < segs; ++i) {
    const PointF a = pts[i], b = pts[(i + 1) % n];
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, len = std::hypot(dx, dy);
    double t0, t1;
    if (clipSegment(a.x, a.y, b.x, b.y, t0, t1)) {
      // The offset is given in pen widths, like GDI+'s dash lengths, so the distance is divided by
      // the width: 100 pixels along a pen of width 2 is an offset of 50.
      if (pen.dashStyle != DashStyle::Solid)
        check(F::GdipSetPenDashOffset(p.p, float(std::fmod(run + t0 * len, 1e6) / w)));
      Status s = check(F::GdipDrawLine(gfx(_g), p.p, float(a.x + t0 * dx), float(a.y + t0 * dy),
                                       float(a.x + t1 * dx), float(a.y + t1 * dy)));
      // A failed segment does not stop the others; the most recent failure is what the caller
      // sees.
      if (s != Status::Ok) result = s;
    }
    // Hidden segments add their full length too, so the dashes come back into view where an uncut
    // line would have them.
    run += std::isfinite(len) ? len : 0;
  }
  return result;
}

Status GdiplusDeviceContext::fillPolygon(const SolidBrush& brush, const PointF* pts,
                                         std::size_t n, FillMode mode) {
  if (!_g) return check(G::InvalidParameter);
  // polygonToFill may point `pts` and `n` at this vector, so it has to live until the points are
  // copied below.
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
  // An ellipse with no area is a success with nothing drawn, not a failure to be counted.
  if (c.width <= 0 || c.height <= 0) return Status::Ok;
  BrushObj b;
  if (Status s = check(F::GdipCreateSolidFill(brush.color, &b.b)); s != Status::Ok) return s;
  return check(F::GdipFillEllipse(gfx(_g), b.b, c.x, c.y, c.width, c.height));
}

namespace {

// A font of `family` in the request's size and style; regular where the family lacks the style
// (a family found for one glyph may have no bold face).
G::Status makeFontOf(const std::string& family, const Font& font, FamilyObj& fam, FontObj& f) {
  // `fam` and `f` receive the objects and free them, so the caller must keep both for as long as
  // it uses the font. The second attempt runs only after the first left no font behind, so nothing
  // is overwritten.
  const std::wstring name = widen(family);
  G::Status s = F::GdipCreateFontFamilyFromName(name.c_str(), nullptr, &fam.f);
  if (s != G::Ok) return s;
  s = F::GdipCreateFont(fam.f, font.sizePixels(), styleOf(font), G::UnitPixel, &f.f);
  if (s != G::Ok && styleOf(font) != G::FontStyleRegular)
    s = F::GdipCreateFont(fam.f, font.sizePixels(), G::FontStyleRegular, G::UnitPixel, &f.f);
  return s;
}

// Scales the ascent from the font's design units to pixels: 20 pixels with an ascent of 1854 in an
// em of 2048 gives about 18.1. Tries the regular style when the requested one has no metrics, and
// gives 0 when neither has.
float ascentOf(G::GpFontFamily* fam, const Font& font) {
  for (int style : {styleOf(font), int(G::FontStyleRegular)}) {
    UINT16 em = 0, ascent = 0;
    if (F::GdipGetEmHeight(fam, style, &em) == G::Ok &&
        F::GdipGetCellAscent(fam, style, &ascent) == G::Ok && em > 0)
      return font.sizePixels() * float(ascent) / float(em);
  }
  return 0;
}

// A run with its place in the line: `x` counts from the left edge of the text, and `ascent` is
// that of the run's own font, which drawString needs to line up baselines.
struct PlacedRun {
  TextRun run;
  float x = 0, width = 0, ascent = 0;
};

// Measures `w` in `font` run by run; `placed` (optional) gets each run's offset, width and ascent.
G::Status measureRuns(G::GpGraphics* g, const std::wstring& w, const Font& font, TextExtent& e,
                      std::vector<PlacedRun>* placed) {
  const std::string primary = resolveFontFamily(font.family, styleOf(font));
  // With no font at all this ends as NotAvailable, before a run is placed.
  if (primary.empty()) return G::FontFamilyNotFound;
  FamilyObj fam;
  FontObj f;
  if (G::Status s = makeFontOf(primary, font, fam, f); s != G::Ok) return s;
  G::REAL lineHeight = 0;
  // Height and ascent come from the primary font alone, so a glyph borrowed from a taller font
  // does not change the line height.
  if (G::Status s = F::GdipGetFontHeight(f.f, g, &lineHeight); s != G::Ok) return s;
  e.height = lineHeight;
  e.ascent = ascentOf(fam.f, font);
  // Empty text still reports the height and ascent of a line.
  if (w.empty()) return G::Ok;
  FormatObj fmt;
  if (G::Status s = makeFormat(fmt); s != G::Ok) return s;
  float x = 0;
  for (TextRun& run : textRuns(primary, w)) {
    PlacedRun p;
    p.x = x;
    if (run.mark) {
      p.width = markAdvance(font.sizePixels());
      p.ascent = e.ascent;
    } else {
      FamilyObj rfam;
      FontObj rf;
      // A run in the primary family reuses the font already made and leaves `rf.f` null, which the
      // calls below take as the sign to use `f.f` and the line's own ascent.
      G::Status s = run.family == primary ? G::Ok : makeFontOf(run.family, font, rfam, rf);
      if (s != G::Ok) return s;
      // A layout of size zero sets no limit on the text, so the box that comes back has its
      // natural width.
      const G::RectF layout(0, 0, 0, 0);
      G::RectF box;
      s = F::GdipMeasureString(g, run.text.c_str(), int(run.text.size()), rf.f ? rf.f : f.f,
                               &layout, fmt.f, &box, nullptr, nullptr);
      if (s != G::Ok) return s;
      p.width = box.Width;
      p.ascent = rf.f ? ascentOf(rfam.f, font) : e.ascent;
    }
    // Runs follow one another without a gap; after the last one `x` is the width of the whole
    // text. Runs of widths 30, 18 and 12 start at 0, 30 and 48 and give 60.
    x += p.width;
    p.run = std::move(run);
    if (placed) placed->push_back(std::move(p));
  }
  e.width = x;
  return G::Ok;
}

// A sun with eight rays, standing on the baseline as the glyph would, for a font without it.
G::Status drawSun(G::GpGraphics* g, ARGB colour, float x, float baseline, float em) {
  PenObj pen;
  G::Status s = F::GdipCreatePen1(colour, std::max(1.0f, em * 0.07f), G::UnitPixel, &pen.p);
  if (s != G::Ok) return s;
  // Sizes are fractions of the em. At 20 pixels the centre lies 9 right of `x` and 6 above the
  // baseline, the disc has a radius of 3 and the rays run from 4.8 to 8, which fits the advance of
  // 18.
  const float cx = x + markAdvance(em) / 2, cy = baseline - em * 0.3f, r = em * 0.15f;
  s = F::GdipDrawEllipse(g, pen.p, cx - r, cy - r, 2 * r, 2 * r);
  for (int i = 0; i < 8 && s == G::Ok; ++i) {
    // Steps of a quarter of pi, 45 degrees, so eight rays close the circle.
    const float a = float(i) * 0.785398163f, dx = std::cos(a), dy = std::sin(a);
    s = F::GdipDrawLine(g, pen.p, cx + dx * em * 0.24f, cy + dy * em * 0.24f, cx + dx * em * 0.4f,
                        cy + dy * em * 0.4f);
  }
  return s;
}

}  // namespace

TextExtent GdiplusDeviceContext::measureText(const std::string& text, const Font& font) {
  TextExtent e;
  if (!_g) {
    // Measuring needs a graphics object: a layout that measures before it draws gets one for
    // the call.
    beginGraphics();
    // This calls itself once at most, since the graphics object now exists. If none could be made,
    // `e` keeps its defaults, and endGraphics still balances the begin above.
    if (_g) e = measureText(text, font);
    endGraphics();
    return e;
  }
  // A failure part way may have filled in the height already, so a fresh extent is returned
  // instead of `e`.
  if (check(measureRuns(gfx(_g), widen(text), font, e, nullptr)) != Status::Ok) return TextExtent();
  return e;
}

Status GdiplusDeviceContext::drawString(const std::string& text, const Font& font,
                                        const SolidBrush& brush, const RectF& layout,
                                        const StringFormat& sf) {
  if (!_g) return check(G::InvalidParameter);
  if (text.empty()) return Status::Ok;
  const std::wstring w = widen(text);
  TextExtent e;
  std::vector<PlacedRun> runs;
  // Measuring comes first because the alignment in layoutText needs the full width and height; the
  // same pass gives the runs and their offsets for drawing.
  if (Status s = check(measureRuns(gfx(_g), w, font, e, &runs)); s != Status::Ok) return s;
  const PointF tl = layoutText(layout, sf, e.width, e.height);
  if (!inBounds(tl)) return Status::Ok;  // nowhere near the surface
  FormatObj fmt;
  BrushObj b;
  if (Status s = check(makeFormat(fmt)); s != Status::Ok) return s;
  if (Status s = check(F::GdipCreateSolidFill(brush.color, &b.b)); s != Status::Ok) return s;
  Status result = Status::Ok;
  for (const PlacedRun& p : runs) {
    Status s;
    if (p.run.mark) {
      s = check(drawSun(gfx(_g), brush.color, tl.x + p.x, tl.y + e.ascent, font.sizePixels()));
    } else {
      FamilyObj fam;
      FontObj f;
      // The font is made again, as the ones measureRuns used were freed when it returned.
      s = check(makeFontOf(p.run.family, font, fam, f));
      // Runs in other fonts share the first font's baseline.
      const G::RectF at(tl.x + p.x, tl.y + e.ascent - p.ascent, 0, 0);
      if (s == Status::Ok)
        s = check(F::GdipDrawString(gfx(_g), p.run.text.c_str(), int(p.run.text.size()), f.f, &at,
                                    fmt.f, b.b));
    }
    // The remaining runs are still drawn after a failure, and the latest failure is returned.
    if (s != Status::Ok) result = s;
  }
  return result;
}

Status GdiplusDeviceContext::flush() {
  if (!_g) return check(G::InvalidParameter);
  // Waits until the pending drawing is done, so that others can then read the target.
  return check(F::GdipFlush(gfx(_g), G::FlushIntentionSync));
}

// ---------------------------------------------------------------- surfaces

namespace {

bool pngEncoder(CLSID& clsid) {
  UINT count = 0, bytes = 0;
  if (F::GdipGetImageEncodersSize(&count, &bytes) != G::Ok || count == 0 || bytes == 0) return false;
  // `bytes` is more than count times the structure's size: the strings the entries point to lie in
  // the same buffer, so it must live until the comparison and the copy are done.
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
  // With no pixel memory given, GDI+ allocates and owns it. In this format the colours are not
  // multiplied by alpha, so pixel() can return them as they are.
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
  // The device context only borrows the bitmap, which the surface keeps and frees.
  s->_dc = GdiplusDeviceContext::onImage(bmp);
  return s;
}

std::unique_ptr<GdiplusSurface> GdiplusSurface::create(SurfaceFormat format, int width, int height,
                                                       ByteSink sink, std::string& error) {
  // Nothing is written before save(), so the sink can be set after the surface is made. An empty
  // sink is accepted here and makes save() fail, as there is no path either.
  auto s = create(format, width, height, std::string(), error);
  if (s) s->_sink = std::move(sink);
  return s;
}

GdiplusSurface::~GdiplusSurface() {
  // A graphics object may still refer to the bitmap, so the device context goes first.
  _dc.reset();
  if (_bitmap) F::GdipDisposeImage(static_cast<G::GpImage*>(_bitmap));
}

ARGB GdiplusSurface::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= _width || y >= _height) return 0;
  G::ARGB v = 0;
  if (F::GdipBitmapGetPixel(static_cast<G::GpBitmap*>(_bitmap), x, y, &v) != G::Ok) return 0;
  // A fully transparent pixel is reported as 0 whatever colour it holds, the same answer the Cairo
  // surface gives.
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
  // TRUE ties the memory to the stream, so Release frees it and nothing here may free `mem`
  // itself.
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
    // The length comes from the stream, as the memory block behind it can be larger than the PNG.
    const std::size_t n = std::size_t(stat.cbSize.QuadPart);
    if (_sink) {
      ok = bytes != nullptr && _sink(static_cast<const unsigned char*>(bytes), n);
    } else {
      FILE* f = _wfopen(widen(_path).c_str(), L"wb");
      ok = bytes != nullptr && f != nullptr && std::fwrite(bytes, 1, n, f) == n;
      // Buffered bytes may be written only on closing, so a full disk can first show here; a
      // failed close therefore counts as a failed save.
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
  // Reached only on success, so a failed save can be tried again, while a call after a good one
  // returns at once.
  _saved = true;
  return true;
}

}  // namespace qelgfx
