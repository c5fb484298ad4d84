/*
 * Turns the pattern entries held by the study into pictures on a device context.
 * paintStudyPatterns has paintViewOf gather the persistent slots, inputs, chart conversions and
 * look-ups into a PaintView, and paintPatterns then walks the confirmed, pending and potential
 * lists. An entry that passes the selection goes to drawFigure, which picks the geometry from the
 * pattern's type code and lets a short-lived Figure draw it. One PaintState runs through the whole
 * paint, so the order of figures decides how labels stack at a shared bar and which pattern end
 * the zone lines can see.
 */
#include "plugin/qelPatternRender.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/qelPatternSettings.h"
#include "plugin/qelPatternStudy.h"
#include "plugin/qelPatternTransfer.h"
#include "plugin/qelZoneLines.h"

namespace qelplug {

using namespace qelgfx;

namespace {

constexpr const char* kFontFamily = "Tahoma";
// 0x48 is 72 of 255, a little over a quarter of full strength. It applies to the legs of a faint
// figure; its fill uses a third of the fill opacity instead.
constexpr std::uint8_t kFaintAlpha = 0x48;

// Reads the paint's inputs through three accessors so the defaults and a live study share one
// mapping of input indexes.
template <class GetInt, class GetFloat, class GetColour>
PaintSettings buildSettings(GetInt i, GetFloat f, GetColour c) {
  // Starts from the member initialisers of PaintSettings, so a setting that is not assigned below
  // silently keeps its built-in value instead of following its input.
  PaintSettings s;
  s.showABCD = i(inShowABCD);
  s.showShark = i(inShowShark);
  s.show50 = i(inShow50);
  s.zoneExtension = i(inZoneExtension);
  s.targetExtension = i(inTargetExtension);
  s.fill = i(inFill);
  s.fillOpacity = i(inFillOpacity);
  s.terminalFontSize = i(inTerminalFontSize);
  s.bullLeg = c(inBullLegColour);
  s.bearLeg = c(inBearLegColour);
  s.pendingLeg = c(inPendingLegColour);
  s.potentialLeg = c(inPotentialLegColour);
  s.legThickness = f(inLegThickness);
  s.confirmedRatioLine = c(inConfirmedRatioLineColour);
  s.pendingRatioLine = c(inPendingRatioLineColour);
  s.potentialRatioLine = c(inPotentialRatioLineColour);
  s.ratioLineThickness = f(inRatioLineThickness);
  s.confirmedLabel = c(inConfirmedLegLabelColour);
  s.pendingLabel = c(inPendingLegLabelColour);
  s.potentialLabel = c(inPotentialLegLabelColour);
  s.labelFontSize = i(inLegLabelFontSize);
  s.confirmedRatioLabel = c(inConfirmedRatioLabelColour);
  s.pendingRatioLabel = c(inPendingRatioLabelColour);
  s.potentialRatioLabel = c(inPotentialRatioLabelColour);
  s.ratioFontSize = i(inRatioLabelFontSize);
  s.zoneBull = c(inZoneBullColour);
  s.zoneBear = c(inZoneBearColour);
  s.zoneThickness = f(inZoneThickness);
  s.zoneText = c(inZoneTextColour);
  s.zoneFontSize = i(inZoneFontSize);
  s.reverseLabels = i(inReverseZoneLabels);
  s.reverseOpacity = i(inZoneLabelOpacity);
  s.verticalLine = i(inVerticalZoneLine);
  s.autoExtend = i(inAutoExtendZones);
  return s;
}

// The colours of one pattern list.
struct ListStyle {
  // Figure does not read this member: the leg colour reaches it as a separate argument, which is
  // why the confirmed style can hold 0 here.
  QelColour leg;  // pending and potential lists; the confirmed list picks by direction
  QelColour label, ratioLine, ratioLabel;
};

// Rounds to three decimals, so 0.6184 becomes "0.618". The widest finite double needs 309 digits,
// a sign, a point and three decimals, 314 characters in all, which fits the buffer. An infinite or
// NaN ratio comes out as text such as "inf" or "nan".
std::string ratioText(double v) {
  char text[400];  // room for the widest double in %f form
  std::snprintf(text, sizeof text, "%0.3f", v);
  return text;
}

// Labels already at a bar; the bar is entered with 1 or its number raised.
int32_t stackAt(std::unordered_map<int32_t, int32_t>& stack, int32_t bar) { return stack[bar]++; }

// Draws a single entry. It keeps references to the graphics, view and paint state, so it must not
// outlive the paint that made it. Each geometry method first checks visible(), then makes the
// pens, then draws letters, fill, legs, ratio lines, ratio labels and zones in that order, so
// later parts lie over earlier ones.
class Figure {
 public:
  Figure(Graphics& g, const PaintView& view, PaintState& state, const PatternEntry& entry,
         ARGB leg, const ListStyle& style, bool faint)
      : _g(g), _v(view), _st(state), _e(entry), _faint(faint), _leg(faint ? withAlpha(leg, kFaintAlpha) : leg),
        _label(qelToARGB(style.label)),
        _ratioLine(qelToARGB(style.ratioLine)),
        _ratioLabel(qelToARGB(style.ratioLabel)) {}

  void abcd();
  void xabcd();
  void shark();
  void fiveO();

 private:
  bool visible() const;
  // Must run before leg() or ratioLine(), since the constructor leaves both pens at their default
  // state.
  void makePens();
  void pointLabel(const char* text, const QELPivotEntry& p, ARGB colour, bool bold);
  void letter(const char* text, const QELPivotEntry& p) {
    // The test comes before pointLabel, so a faint figure takes no place in the label stacks and
    // does not push the selected pattern's letters away from their points.
    if (!_faint) pointLabel(text, p, _label, true);
  }
  // Uses the same stack as the letters. Called after the letter of the same point, it lands one
  // line height further out from the bar instead of on top of the letter.
  void name(const QELPivotEntry& p) {
    if (!_faint) pointLabel(chartPatternName(_e.Pattern), p, _leg, false);
  }
  void zones(ZoneKind kind) {
    if (!_faint) drawZones(_g, _v, _st, _e, kind);
  }
  void fill(std::initializer_list<const QELPivotEntry*> pts);
  void line(const Pen& pen, const QELPivotEntry& a, const QELPivotEntry& b);
  void leg(const QELPivotEntry& a, const QELPivotEntry& b) { line(_legPen, a, b); }
  void ratioLine(const QELPivotEntry& a, const QELPivotEntry& b) {
    if (!_faint) line(_ratioPen, a, b);
  }
  void ratioLabel(double v, const QELPivotEntry& p1, const QELPivotEntry& p2);
  // A missing export yields 0.0, which the callers' tests read as "no standard ratio". The callers
  // check _v.pretty.engine first, so the handle passed here is one that was stored for an engine.
  double pretty(FnPretty2 fn, double a, double b) const {
    return fn != nullptr ? fn(_v.pretty.handle, a, b) : 0.0;
  }
  double pretty(FnPretty3 fn, double a, double b, double c) const {
    return fn != nullptr ? fn(_v.pretty.handle, a, b, c) : 0.0;
  }
  PointF at(const QELPivotEntry& p) const {
    return PointF(float(_v.frame.x(p.PBar)), float(_v.frame.y(p.PValue)));
  }

  Graphics& _g;
  const PaintView& _v;
  PaintState& _st;
  // A copy is needed because xabcd() may overwrite the price of B, while the list entry itself is
  // const and has to keep its measured value.
  PatternEntry _e;  // the figure's own copy
  bool _faint;      // another pattern than the one the picture is of: legs and fill only, light
  ARGB _leg, _label, _ratioLine, _ratioLabel;
  Pen _legPen, _ratioPen;
};

bool Figure::visible() const {
  const PaintSettings& in = _v.in;
  // The target extension counts only when zone lines are on. With both at 10 and PEnd at 100, the
  // right end tested is bar 120; with a zone extension of 0 it is bar 100.
  const int64_t ext = in.zoneExtension >= 1 ? int64_t(in.zoneExtension) + in.targetExtension : 0;
  // The figure is dropped once its right end lies more than 200 pixels left of the rectangle. With
  // left at 0, an end at -150 is still drawn and one at -250 is not. Widening to 64 bits keeps the
  // added 200 from overflowing. Prices are not tested, so a figure above or below the chart is
  // left to the clip.
  if (int64_t(_v.frame.x(int64_t(_e.PEnd) + ext)) + 200 < _v.frame.rect.left) return false;
  if (_v.frame.x(_e.PStart) > _v.frame.rect.right) return false;
  return true;
}

void Figure::makePens() {
  // Half a pixel is added to the set thickness: the default 2.5 gives a pen of 3.0, and the ratio
  // lines' 1.5 gives 2.0.
  _legPen = Pen(_leg, _v.in.legThickness + 0.5f, DashStyle::Solid);
  _ratioPen = Pen(_ratioLine, _v.in.ratioLineThickness + 0.5f, DashStyle::Dash);
}

// Centres the text on the pivot's bar, growing upward from a high and downward from a low. A pivot
// whose PType is neither 1 nor -1 gets its text right at the price, without stacking.
void Figure::pointLabel(const char* text, const QELPivotEntry& p, ARGB colour, bool bold) {
  Font font(kFontFamily, float(_v.in.labelFontSize), bold ? FontStyleBold : FontStyleRegular);
  const float fh = _g.fontHeight(font);
  const float x = float(_v.frame.x(p.PBar));
  float y = float(_v.frame.y(p.PValue));
  StringFormat fmt(StringAlignment::Center, StringAlignment::Near);
  if (p.PType == 1) {
    // The stack is keyed by engine bar and shared by the figures of this paint, so patterns that
    // meet at one pivot pile up their labels. With a line height of 14 and y at 300, the first
    // label at a high sits at 300 and the second at 286; at a low the second sits at 314.
    const int32_t n = stackAt(_st.highLabels, p.PBar);
    y = float(truncToInt(double(y - float(n) * fh)));
    fmt.lineAlignment = StringAlignment::Far;  // above a high
  } else if (p.PType == -1) {
    const int32_t n = stackAt(_st.lowLabels, p.PBar);
    y = float(truncToInt(double(y + float(n) * fh)));
  }
  _g.drawString(text, font, PointF(x, y), fmt, SolidBrush(colour));
}

void Figure::fill(std::initializer_list<const QELPivotEntry*> pts) {
  if (_v.in.fill != 1) return;
  std::vector<PointF> poly;
  for (const QELPivotEntry* p : pts) poly.push_back(at(*p));
  // Repeats the first point to close the outline, so the list passed in must not be empty.
  poly.push_back(poly.front());
  // Keeps the low eight bits, so 255 stays 255 but 256 would turn into 0. The input's declared
  // range of 0 to 255 stays inside this.
  const std::uint8_t alpha = std::uint8_t(_v.in.fillOpacity & 0xFF);
  // A faint fill gets a third of the opacity by integer division: the default 15 becomes 5.
  const SolidBrush brush(withAlpha(_leg, _faint ? std::uint8_t(alpha / 3) : alpha));
  _g.fillPolygon(brush, poly, FillMode::Alternate);
}

void Figure::line(const Pen& pen, const QELPivotEntry& a, const QELPivotEntry& b) {
  _g.drawLine(pen, at(a), at(b));
}

void Figure::ratioLabel(double v, const QELPivotEntry& p1, const QELPivotEntry& p2) {
  if (_faint) return;
  Font font(kFontFamily, float(_v.in.ratioFontSize), FontStyleRegular);
  const float fh = _g.fontHeight(font);
  const int64_t x1 = _v.frame.x(p1.PBar), x2 = _v.frame.x(p2.PBar);
  const int64_t y1 = _v.frame.y(p1.PValue), y2 = _v.frame.y(p2.PValue);
  // Half the pixel distance, cut to a whole pixel: a width of 101 gives 50.
  const int64_t half = (x2 - x1) / 2;
  // Pixels of height per pixel of width. The zero case avoids dividing by zero when both points
  // share a column; the label then sits at the height of p1.
  const float s = (x2 == x1 || y2 == y1) ? 0.0f : float(y2 - y1) / float(std::llabs(x2 - x1));
  const float x = float(x1 + half);
  // Follows the line to its middle and lifts the text by half its height, because y is the top
  // edge of the text. From (100, 300) to (200, 260), half is 50 and s is -0.4, so the text is
  // centred around y 280 at x 150.
  const float y = float(half) * s + float(y1) - fh / 2.0f;
  _g.drawString(ratioText(v), font, PointF(x, y),
                StringFormat(StringAlignment::Center, StringAlignment::Near),
                SolidBrush(_ratioLabel));
}

void Figure::abcd() {
  if (!visible()) return;
  makePens();
  const auto &A = _e.A, &B = _e.B, &C = _e.C, &D = _e.D;
  letter("A", A);
  letter("B", B);
  letter("C", C);
  letter("D", D);
  fill({&A, &B, &C});
  fill({&B, &C, &D});
  leg(A, B);
  leg(B, C);
  leg(C, D);
  ratioLine(B, D);
  ratioLine(A, C);
  if (_v.pretty.engine) {
    const double bc = B.PValue - C.PValue, ba = B.PValue - A.PValue;
    // The BC leg as a share of AB: with A 100, B 110 and C 104 it is -6 against -10 turned
    // positive on both sides, 6 / 10 = 0.6. A leg without height gives 0 instead of a division by
    // zero.
    const double r = (bc == 0.0 || ba == 0.0) ? 0.0 : bc / ba;
    const double p1 = pretty(_v.pretty.bcab, r, _e.CDBC);
    const double p2 = pretty(_v.pretty.cdbc, r, _e.CDBC);
    // The first look-up decides for both labels; when it finds nothing, B-D and A-C stay
    // unlabelled.
    if (p1 > 0) {
      ratioLabel(p2, B, D);
      ratioLabel(p1, A, C);
    }
  }
  zones(ZoneKind::ABCD);
}

void Figure::xabcd() {
  if (!visible()) return;
  makePens();
  // The ideal B replaces the measured one for the whole figure and its zones.
  if (_e.BHASH > 0) _e.B.PValue = _e.BHASH;
  // These are references into the figure's own copy, so B already carries the replaced price in
  // the letters, fill, legs and ratios below, and drawZones receives the same entry.
  const auto &X = _e.X, &A = _e.A, &B = _e.B, &C = _e.C, &D = _e.D;
  letter("X", X);
  letter("A", A);
  letter("B", B);
  letter("C", C);
  // A potential pattern's last point gets no letter, though the C-D leg and the lines to D are
  // still drawn.
  if (!_e.isPotential) letter("D", D);
  name(B);
  fill({&X, &A, &B});
  fill({&B, &C, &D});
  leg(X, A);
  leg(A, B);
  leg(B, C);
  leg(C, D);
  ratioLine(B, D);
  ratioLine(A, C);
  ratioLine(X, B);
  ratioLine(X, D);
  if (_e.BHASH > 0) {
    // Marks the replaced B with a level stroke 30 pixels wide, half a pixel thicker than the legs
    // so that it stands out where they meet.
    const float xb = float(_v.frame.x(B.PBar)), yh = float(_v.frame.y(_e.BHASH));
    _g.drawLine(Pen(_leg, _v.in.legThickness + 1.0f, DashStyle::Solid), PointF(xb + 15, yh),
                PointF(xb - 15, yh));
  }
  if (_v.pretty.engine) {
    // A zero difference gives inf or NaN, which the look-up receives as it is.
    const double r1 = (B.PValue - C.PValue) / (B.PValue - A.PValue);
    // With X 100, A 120, B 110, C 116 and D 104, r1 is -6 / -10 = 0.6 and r2 is -12 / -6 = 2.0.
    const double r2 = (D.PValue - C.PValue) / (B.PValue - C.PValue);
    const double p1 = pretty(_v.pretty.bcab, r1, r2);
    const double p2 = pretty(_v.pretty.cdbc, r1, r2);
    if (p1 > 0) {
      // Prefers the ratio stored in the entry, then the projected one of a potential pattern, and
      // falls back on the looked-up value.
      const double bd = _e.XCDBC > 0                       ? _e.XCDBC
                        : (_e.isPotential && _e.potBC > 0) ? _e.potBC
                                                           : p2;
      ratioLabel(bd, B, D);
      ratioLabel(p1, A, C);
    }
  }
  // This label and the next need no engine: a stored ratio wins, otherwise the measured one is
  // shown. With X 100, A 120 and B 110 the measured value is 10 / 20, drawn as "0.500".
  ratioLabel(_e.BAXA > 0 ? _e.BAXA : (A.PValue - B.PValue) / (A.PValue - X.PValue), X, B);
  ratioLabel(_e.DAXA > 0      ? _e.DAXA
             : _e.potDAXA > 0 ? _e.potDAXA
                              : (A.PValue - D.PValue) / (A.PValue - X.PValue),
             X, D);
  zones(ZoneKind::XABCD);
}

void Figure::shark() {
  if (!visible()) return;
  makePens();
  // O, X, A, B, C are held in A to E.
  const auto &O = _e.A, &X = _e.B, &A = _e.C, &B = _e.D, &C = _e.E;
  letter("O", O);
  letter("X", X);
  letter("A", A);
  letter("B", B);
  letter("C", C);
  name(A);
  // The points go round the outline, not in time order: X-B and C-A run along ratio lines, B-C and
  // A-X along legs.
  fill({&X, &B, &C, &A});
  leg(O, X);
  leg(X, A);
  leg(A, B);
  leg(B, C);
  ratioLine(X, B);
  ratioLine(O, C);
  ratioLine(A, C);
  if (_v.pretty.engine) {
    const double d = pretty(_v.pretty.dedc, _e.EDCD, _e.EBAB, _e.BAXA);
    const double b = pretty(_v.pretty.baxa, _e.EDCD, _e.EBAB, _e.BAXA);
    // Both look-ups must succeed, or none of the three labels is drawn, the stored XARATIO1
    // included.
    if (d > 0 && b > 0) {
      ratioLabel(b, X, B);
      if (_e.XARATIO1 > 0) ratioLabel(_e.XARATIO1, O, C);
      ratioLabel(d, A, C);
    }
  }
  zones(ZoneKind::Shark);
}

void Figure::fiveO() {
  if (!visible()) return;
  makePens();
  // O, X, A, B, C, D are held in A to F.
  const auto &O = _e.A, &X = _e.B, &A = _e.C, &B = _e.D, &C = _e.E, &D = _e.F;
  letter("O", O);
  letter("X", X);
  letter("A", A);
  letter("B", B);
  letter("C", C);
  letter("D", D);
  name(C);
  // Goes round the outline as in shark(): X-B, B-D and C-A follow ratio lines, D-C and A-X follow
  // legs.
  fill({&X, &B, &D, &C, &A});
  leg(O, X);
  leg(X, A);
  leg(A, B);
  leg(B, C);
  leg(C, D);
  ratioLine(X, B);
  ratioLine(A, C);
  ratioLine(B, D);
  if (_v.pretty.engine) {
    const double xa = X.PValue - A.PValue, xo = X.PValue - O.PValue, ba = B.PValue - A.PValue;
    // With O 100, X 110, A 98 and B 116, q1 is 12 / 10 = 1.2 and q2 is 18 / 12 = 1.5. A leg
    // without height gives 0 for the ratios that use it.
    const double q1 = (xa == 0.0 || xo == 0.0) ? 0.0 : xa / xo;
    const double q2 = (ba == 0.0 || xa == 0.0) ? 0.0 : ba / xa;
    const double c = pretty(_v.pretty.cdbc, q1, q2);
    if (c != 0.0) ratioLabel(c, X, B);
    const double d = pretty(_v.pretty.dedc, _e.EDCD, _e.EBAB, 0.0);
    const double e = pretty(_v.pretty.deda, _e.EDCD, _e.EBAB, 0.0);
    if (d > 0 && e > 0) {
      ratioLabel(d, A, C);
      // The B-D label is the constant 0.5, not a measurement, and appears only together with the
      // A-C label.
      ratioLabel(0.5, B, D);
    }
  }
  zones(ZoneKind::FiveO);
}

// Draws one entry's figure; false when its type has no figure or its figure is switched off.
bool drawFigure(Graphics& g, const PaintView& v, PaintState& st, const PatternEntry& e, ARGB leg,
                const ListStyle& style, bool faint = false) {
  Figure f(g, v, st, e, leg, style, faint);
  // An unknown type code gives null here and falls through to the default case, so nothing is
  // drawn for it.
  const qelpat::PatternType* type = qelpat::patternType(e.Pattern);
  switch (type != nullptr ? type->figure : qelpat::Figure::None) {
    case qelpat::Figure::ABCD:
      if (v.in.showABCD != 1) return false;
      f.abcd();
      // True says that the figure is switched on, not that it left a mark: it is also returned
      // when visible() turned the figure away, and the caller then still records the pattern's
      // end.
      return true;
    case qelpat::Figure::XABCD:
      // No paint switch exists for this geometry, so an entry that reached the buffer is drawn.
      f.xabcd();
      return true;
    case qelpat::Figure::Shark:
      if (v.in.showShark != 1) return false;
      f.shark();
      return true;
    case qelpat::Figure::FiveO:
      if (v.in.show50 != 1) return false;
      f.fiveO();
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t ChartFrame::x(int64_t engineBar) const {
  if (!barToX) return 0;
  // Adds in double and clamps, so a far-off bar cannot wrap around. Engine bar 20 with a start bar
  // of 480 is host bar 500.
  return barToX(truncToInt(double(engineBar) + double(startBar)));
}

int32_t ChartFrame::y(double price) const {
  if (!priceToY) return 0;
  return priceToY(static_cast<float>(price));
}

PrettyRatios PrettyRatios::fromBinding(const QELBinding& b, int32_t handlePlusOne) {
  PrettyRatios p;
  // The slot holds the handle plus one, so that its zero state means "no engine": 0 gives handle
  // -1 and engine false, 3 gives handle 2.
  p.engine = handlePlusOne >= 1;
  p.handle = handlePlusOne - 1;
  p.bcab = b.getPrettyBCAB;
  p.cdbc = b.getPrettyCDBC;
  p.dedc = b.getPrettyDEDC;
  p.deda = b.getPrettyDEDA;
  p.baxa = b.getPrettyBAXA;
  return p;
}

PaintSettings defaultPaintSettings() {
  // Wraps a declared default in a host input, so defaults pass through the same getInt, getFloat
  // and getColour conversions as live values.
  auto value = [](int k) {
    QelInput in{};
    in.kind = kPatternInputDecls[k].kind;
    in.value = kPatternInputDecls[k].value;
    return in;
  };
  return buildSettings([&](int k) { return value(k).getInt(); },
                       [&](int k) { return value(k).getFloat(); },
                       [&](int k) { return value(k).getColour(); });
}

PaintSettings readPaintSettings(const QelStudyInterface& sc) {
  return buildSettings([&](int k) { return sc.inputs[k].getInt(); },
                       [&](int k) { return sc.inputs[k].getFloat(); },
                       [&](int k) { return sc.inputs[k].getColour(); });
}

void paintPatterns(DeviceContext* dc, const PaintView& v) {
  if (!v.started) return;
  // Fresh for each paint; label stacks kept from an earlier paint would push the new labels ever
  // further from their bars.
  PaintState st;
  Graphics g(dc);
  const QelRect& r = v.frame.rect;
  g.setClip(RectF(float(r.left), float(r.top), float(int64_t(r.right) - r.left),
                  float(int64_t(r.bottom) - r.top)));
  g.setSmoothingMode(SmoothingMode::HighQuality);

  const PaintSettings& in = v.in;
  const ListStyle confirmed{0, in.confirmedLabel, in.confirmedRatioLine, in.confirmedRatioLabel};
  const ListStyle pending{in.pendingLeg, in.pendingLabel, in.pendingRatioLine, in.pendingRatioLabel};
  const ListStyle potential{in.potentialLeg, in.potentialLabel, in.potentialRatioLine,
                            in.potentialRatioLabel};

  const PatternLists& L = v.lists;
  const PaintSelection& sel = v.selection;
  // With a pattern singled out the others go first, under it; the others' pass draws nothing
  // for the selected one and the selected pass nothing else.
  const bool selecting = sel.list != 0;
  // Pass 0 draws the patterns that are not selected and pass 1 the selected one on top. Without a
  // selection only pass 1 runs and takes every active entry.
  for (int pass = selecting ? 0 : 1; pass < 2; ++pass) {
    if (selecting && pass == 0 && sel.others == OthersStyle::None) continue;
    const bool faint = selecting && pass == 0 && sel.others == OthersStyle::Faint;
    auto wanted = [&](int32_t list, const PatternEntry& e) {
      if (!e.Active) return false;
      if (!selecting) return true;
      // The fraction of the entry's ID is dropped before comparing, so an ID of 17.25 matches a
      // selection of 17. The list must match too, since the same number may occur in two lists.
      const bool chosen = list == sel.list && std::trunc(e.ID) == sel.id;
      return pass == 1 ? chosen : !chosen;
    };
    if (L.confirmedCount > 0 && L.confirmed != nullptr) {
      for (int32_t k = 0; k < L.confirmedCount; ++k) {
        const PatternEntry& e = L.confirmed[k];
        if (!wanted(QEL_LIST_CONFIRMED, e)) continue;
        const ARGB leg = qelToARGB(e.PType == 1 ? in.bullLeg : in.bearLeg);
        // Set after the figure is drawn, so a confirmed pattern's zones see the end of the one
        // before it (0 for the first), while pending and potential patterns see the last confirmed
        // one.
        if (drawFigure(g, v, st, e, leg, confirmed, faint)) st.lastDrawnEnd = e.PEnd;
      }
    }
    if (L.pendingCount > 0 && L.pending != nullptr) {
      for (int32_t k = 0; k < L.pendingCount; ++k)
        if (wanted(QEL_LIST_PENDING, L.pending[k]))
          drawFigure(g, v, st, L.pending[k], qelToARGB(pending.leg), pending, faint);
    }
    if (L.potentialCount > 0 && L.potential != nullptr) {
      for (int32_t k = 0; k < L.potentialCount; ++k)
        if (wanted(QEL_LIST_POTENTIAL, L.potential[k]))
          drawFigure(g, v, st, L.potential[k], qelToARGB(potential.leg), potential, faint);
    }
  }
  g.flush();
}

PaintView paintViewOf(QelStudyInterface& sc, const QELBinding& binding) {
  PaintView v;
  v.started = sc.persistInt(piStarted) != 0;
  v.selection.list = sc.selectedList;
  v.hostPlacesTexts = sc.hostPlacesTexts == 1;
  v.selection.id = sc.selectedId;
  v.selection.others = sc.othersStyle == 1   ? OthersStyle::Faint
                       : sc.othersStyle == 2 ? OthersStyle::None
                                             : OthersStyle::Normal;
  v.in = readPaintSettings(sc);
  v.pretty = PrettyRatios::fromBinding(binding, sc.persistInt(piHandle));

  ChartFrame& f = v.frame;
  f.rect = sc.drawingRect;
  f.startBar = sc.persistInt(piStartBar);
  f.currentBar = sc.index;
  f.decimals = sc.persistInt(piDecimals);
  // The two conversions keep this pointer, so the view must not be used after the study interface
  // it was built from is gone. A null host function leaves the conversion empty, and ChartFrame
  // then answers 0.
  const QelStudyInterface* study = &sc;
  if (sc.barIndexToX != nullptr)
    f.barToX = [study](int32_t i) { return study->barIndexToX(*study, i); };
  if (sc.priceToY != nullptr)
    f.priceToY = [study](float p) { return study->priceToY(*study, p); };

  // Counts never reach past the buffers the update cycle allocated.
  auto clampCount = [](int32_t n, int32_t size) { return n < 0 ? 0 : (n > size ? size : n); };
  PatternLists& L = v.lists;
  // The view borrows the buffers and does not free them. A null slot is allowed, as paintPatterns
  // checks the pointer before reading.
  L.confirmed = static_cast<const PatternEntry*>(sc.persistPointer(ppConfirmed));
  // A stored count of 1200 is cut to 1000 and a negative one becomes 0, so the loops stay inside
  // the buffer.
  L.confirmedCount = clampCount(sc.persistInt(piConfirmedDraw), kConfirmedEntries);
  L.pending = static_cast<const PatternEntry*>(sc.persistPointer(ppPending));
  L.pendingCount = clampCount(sc.persistInt(piPendingDraw), kPendingEntries);
  L.potential = static_cast<const PatternEntry*>(sc.persistPointer(ppPotential));
  L.potentialCount = clampCount(sc.persistInt(piPotentialDraw), kPotentialEntries);
  return v;
}

void paintStudyPatterns(QelStudyInterface& sc, void* deviceContext, const QELBinding& binding) {
  const PaintView v = paintViewOf(sc, binding);
  if (!v.started) return;
  paintPatterns(static_cast<DeviceContext*>(deviceContext), v);
}

}  // namespace qelplug
