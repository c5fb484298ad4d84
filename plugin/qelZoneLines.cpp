/*
 * Draws the price levels of one pattern as dashed horizontal lines with labels, then an optional
 * vertical line across their range and a terminal mark. The kind of pattern decides which levels
 * apply and which pivot the lines start from. Each level is recorded in a running highest and
 * lowest as it is drawn, so the vertical line can only follow the last level. The order of the
 * levels is also their label priority: a label too close to an earlier one is dropped, while its
 * line stays.
 */
#include "plugin/qelZoneLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace qelplug {

using namespace qelgfx;

namespace {

constexpr const char* kZoneFontFamily = "Tahoma";
constexpr ARGB kZoneWhite = 0xFFFFFFFFu;

// The format must hold one floating-point conversion: "%0.3f (BC)" with 0.886 gives "0.886 (BC)".
std::string ratioName(const char* format, double v) {
  char text[400];  // room for the widest double in %f form
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Holds references to the caller's view, state and entry, so an object must not outlive the call
// that made it.
class Zones {
 public:
  // Type 1 takes the bull colour for its own levels and the bear colour for the opposite one; any
  // other type swaps them. The target extension is widened before the addition so the sum cannot
  // wrap at 32 bits.
  Zones(Graphics& g, const PaintView& v, const PaintState& st, const PatternEntry& e, ZoneKind kind)
      : _g(g), _v(v), _in(v.in), _st(st), _e(e), _kind(kind),
        _potentialXABCD(kind == ZoneKind::XABCD && e.isPotential),
        _dir(qelToARGB(e.PType == 1 ? v.in.zoneBull : v.in.zoneBear)),
        _opp(qelToARGB(e.PType == 1 ? v.in.zoneBear : v.in.zoneBull)),
        _ext(v.in.zoneExtension),
        _targetExt(int64_t(v.in.zoneExtension) + v.in.targetExtension) {}

  void draw();

 private:
  const QELPivotEntry& anchor() const {
    switch (_kind) {
      case ZoneKind::FiveO: return _e.F;
      case ZoneKind::Shark: return _e.E;
      default: return _e.D;
    }
  }
  void level(double v) {
    _highest = std::max(_highest, v);
    _lowest = std::min(_lowest, v);
    ++_levels;
  }
  void row(const std::string& name, double v, ARGB colour, int64_t k) {
    level(v);
    zoneLine(anchor(), v, k, name, colour);
  }
  // Both targets use the longer extension; the stop, labelled HOP, takes the opposite colour and
  // the plain one.
  void targets() {
    row("T1:", _e.T1, _dir, _targetExt);
    row("T2:", _e.T2, _dir, _targetExt);
    row("HOP:", _e.Stop, _opp, _ext);
  }
  void zoneLine(const QELPivotEntry& p, double v, int64_t k, const std::string& name, ARGB c);
  void label(const std::string& text, float x, float yLevel, ARGB lineColour);
  void verticalLine();
  void terminalMark();

  Graphics& _g;
  const PaintView& _v;
  const PaintSettings& _in;
  const PaintState& _st;
  const PatternEntry& _e;
  ZoneKind _kind;
  bool _potentialXABCD;
  ARGB _dir, _opp;
  int64_t _ext, _targetExt;
  // Tops of the labels accepted so far for this pattern, used to detect overlaps.
  std::vector<int32_t> _labelTops;
  double _highest = 0, _lowest = 9999999;
  int _levels = 0;
};

void Zones::draw() {
  // An extension below 1 switches off everything, the vertical line and terminal mark included.
  if (_in.zoneExtension < 1) return;
  const PatternEntry& e = _e;
  switch (_kind) {
    case ZoneKind::FiveO:
      if (!e.isPotential) targets();
      // For this kind the XA and AB fields are used directly as prices, not as ratios.
      row("0.500(BC)", e.XA, _dir, _ext);
      row("AB=CD", e.AB, _dir, _ext);
      break;
    case ZoneKind::Shark: {
      // The Shark's B and A are held in D and C.
      const double s = e.D.PValue - (e.D.PValue - e.C.PValue) * e.EDCD;
      level(s);
      if (!e.isPotential) targets();
      row(ratioName("%0.3f (OB)", e.XARATIO), e.XA, _dir, _ext);
      if (e.XARATIO > 0.886) row("0.886 (OB)", e.XA886, _dir, _ext);
      row(ratioName("%0.3f (AB)", e.EDCD), s, _dir, _ext);
      break;
    }
    case ZoneKind::ABCD:
      if (!e.isPotential) targets();
      row("AB=CD", e.ABCD, _dir, _ext);
      // Measures from C towards B: with B at 110, C at 100 and a ratio of 1.618, the level is
      // 116.18.
      row(ratioName("%0.3f (BC)", e.XCDBC), (e.B.PValue - e.C.PValue) * e.XCDBC + e.C.PValue,
          _dir, _ext);
      break;
    case ZoneKind::XABCD:
      if (_potentialXABCD) {
        const ARGB c = qelToARGB(_in.potentialLeg);
        // Each potential level needs both its ratio and its price; if either is zero the row is
        // left out.
        if (e.potBC != 0 && e.potBCVal != 0) row(ratioName("%0.3f (BC)", e.potBC), e.potBCVal, c, _ext);
        if (e.potAB != 0 && e.potABVal != 0) row(ratioName("%0.3f (AB)", e.potAB), e.potABVal, c, _ext);
        if (e.potDAXA != 0 && e.potXA != 0) row(ratioName("%0.3f (XA)", e.potDAXA), e.potXA, c, _ext);
      } else {
        targets();
        // Adds the scaled AB leg to C: A at 100, B at 110, C at 104 and a ratio of 1.27 give
        // 116.7.
        row(ratioName("%0.3f AB=CD", e.XABCD), (e.B.PValue - e.A.PValue) * e.XABCD + e.C.PValue,
            _dir, _ext);
        row(ratioName("%0.3f (BC)", e.XCDBC), (e.B.PValue - e.C.PValue) * e.XCDBC + e.C.PValue,
            _dir, _ext);
        // A zero ratio would put the line on A itself. With X at 100, A at 120 and 0.786, the
        // level is 104.28.
        if (e.DAXA != 0)
          row(ratioName("%0.3f (XA)", e.DAXA), (e.X.PValue - e.A.PValue) * e.DAXA + e.A.PValue,
              _dir, _ext);
      }
      break;
  }
  verticalLine();
  if (_kind != ZoneKind::FiveO && !_potentialXABCD) terminalMark();
}

void Zones::zoneLine(const QELPivotEntry& p, double v, int64_t k, const std::string& name, ARGB c) {
  if (v == 0.0) return;
  const ChartFrame& f = _v.frame;
  const int64_t g = p.PBar;
  const int64_t current = f.currentEngineBar();
  int64_t h = 0;
  if (_in.autoExtend == 1) {
    const int64_t r = _st.lastDrawnEnd != 0 ? _st.lastDrawnEnd : current;
    // Takes the smaller of ten extensions and the distance to the reference bar. From bar 100 with
    // extension 5, reference 130 gives 30 and reference 200 gives 50.
    h = 10 * k >= r - g ? r - g : 10 * k;
  }
  // The line is at least k bars long unless that passes ten bars beyond the current one. A
  // reference before the anchor makes h negative, and k wins.
  const int64_t end = std::min(g + std::max(k, h), current + 10);
  const float y = float(f.y(v));
  const float xEnd = float(f.x(end));
  _g.drawLine(Pen(c, _in.zoneThickness, DashStyle::Dash), PointF(float(f.x(g)), y),
              PointF(xEnd, y));

  const int decimals = std::clamp(f.decimals, -1, 30);  // negative: printf's default precision
  // Sized from the name plus room for the longest double with 30 decimals, so the price is not cut
  // off.
  std::vector<char> text(name.size() + 400);
  std::snprintf(text.data(), text.size(), "%s (%.*f)", name.c_str(), decimals, v);
  label(text.data(), xEnd + 5, y, c);
}

void Zones::label(const std::string& text, float x, float yLevel, ARGB lineColour) {
  const Font font(kZoneFontFamily, float(_in.zoneFontSize), FontStyleRegular);
  const float fh = _g.fontHeight(font);
  // Centres the text on its line by moving up half the font height.
  const int32_t top = truncToInt(double(yLevel - fh / 2.0f));
  const bool reverse = _in.reverseLabels == 1;
  // A host that lays labels out stacks overlapping ones apart itself.
  if (!_v.hostPlacesTexts)
    for (int32_t used : _labelTops) {
      const float d = std::fabs(float(int64_t(top) - used));
      // Plain labels may overlap a little; boxed ones need the full height and a pixel of room.
      if (reverse ? d <= fh + 1.0f : d < fh - 3.0f) return;
    }
  // Only accepted labels are recorded, so a dropped one does not block those after it.
  _labelTops.push_back(top);
  const PointF origin(x, float(top));
  const StringFormat fmt(StringAlignment::Near, StringAlignment::Near);
  if (!reverse) {
    _g.drawString(text, font, origin, fmt, SolidBrush(qelToARGB(_in.zoneText)));
    return;
  }
  RectF box;
  // The box is filled before the text so that it lies behind it. If measuring fails, the text is
  // drawn without a box.
  if (_g.measureString(text, font, origin, fmt, &box) == Status::Ok)
    _g.fillRectangle(SolidBrush(withAlpha(lineColour, std::uint8_t(_in.reverseOpacity & 0xFF))), box);
  _g.drawString(text, font, origin, fmt, SolidBrush(kZoneWhite));
}

void Zones::verticalLine() {
  // Without any level the range would run from 0 to the 9 999 999 start value, a line through
  // the whole chart that marks nothing.
  if (_in.verticalLine != 1 || _levels == 0 || _highest == _lowest) return;
  const ChartFrame& f = _v.frame;
  const ARGB c = _potentialXABCD ? qelToARGB(_in.potentialLeg) : _dir;
  const float x = float(f.x(anchor().PBar));
  _g.drawLine(Pen(c, _in.zoneThickness - 0.5f, DashStyle::Dot), PointF(x, float(f.y(_highest))),
              PointF(x, float(f.y(_lowest))));
}

void Zones::terminalMark() {
  // The negated comparison also rejects NaN.
  if (!(_e.Terminal > 0) || _e.TerminalBar <= 0) return;
  const ChartFrame& f = _v.frame;
  const Font font(kZoneFontFamily, float(_in.terminalFontSize), FontStyleBold);
  const float fh = _g.fontHeight(font);
  const float top = float(f.y(_e.Terminal)) - fh / 2.0f;
  _g.drawString(kTerminalMark, font, PointF(float(f.x(_e.TerminalBar)), top),
                StringFormat(StringAlignment::Center, StringAlignment::Near),
                SolidBrush(kTerminalColour));
}

}  // namespace

void drawZones(Graphics& g, const PaintView& view, const PaintState& state, const PatternEntry& e,
               ZoneKind kind) {
  // A new object per call keeps label positions and the level range from carrying over to the next
  // pattern.
  Zones(g, view, state, e, kind).draw();
}

}  // namespace qelplug
