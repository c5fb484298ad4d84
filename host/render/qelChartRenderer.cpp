#include "host/render/qelChartRenderer.h"

#include "host/io/qelAtomicFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "host/io/qelCsv.h"
#include "host/render/qelLabelLayout.h"
#include "platform/qelSurface.h"

namespace qelhost {

using qelgfx::ARGB;
using qelgfx::DashStyle;
using qelgfx::Font;
using qelgfx::FontStyleBold;
using qelgfx::Graphics;
using qelgfx::Pen;
using qelgfx::PointF;
using qelgfx::RectF;
using qelgfx::SolidBrush;
using qelgfx::StringAlignment;
using qelgfx::StringFormat;

namespace {

// Frame of the image around the plots.
constexpr int kTopBand = 30;     // title line
constexpr int kBottomBand = 26;  // date labels
constexpr int kRightAxis = 84;   // price labels
constexpr int kLeftMargin = 6;
constexpr int kRegionGap = 6;
constexpr int kLegendRow = 17;   // the legend strip above a region's plot
constexpr int kMinSide = 200;
constexpr ARGB kFillAlpha = 0x44;
// Room between a study's text and the plot's edge, in pixels.
constexpr float kTextRoom = 4;

const char* kFontFamily = "Tahoma";

Font axisFont() { return Font(kFontFamily, 8); }
Font legendFont() { return Font(kFontFamily, 8.5f); }
Font titleFont() { return Font(kFontFamily, 10, FontStyleBold); }

bool drawnStyle(int32_t style) {
  switch (style) {
    case qelsdk::kDrawLine:
    case qelsdk::kDrawDash:
    case qelsdk::kDrawStairs:
    case qelsdk::kDrawArrowUp:
    case qelsdk::kDrawArrowDown:
    case qelsdk::kDrawFillTop:
    case qelsdk::kDrawFillBottom:
    case qelsdk::kDrawDot:
    case qelsdk::kDrawDiamond:
      return true;
    default:
      return false;
  }
}

bool declared(const QelSubgraph& sg) { return !sg.name.empty() && drawnStyle(sg.drawStyle); }

// The value a subgraph shows at bar b, if it shows one there.
bool valueAt(const QelStudyInterface& sc, const QelSubgraph& sg, int32_t b, float& v) {
  if (b < sc.firstDrawnIndex || b < 0 || sg.values.data == nullptr || b >= sg.values.size)
    return false;
  v = sg.values.data[b];
  if (!std::isfinite(v)) return false;
  return v != 0.0f || sg.drawZeros != 0;
}

ARGB colourAt(const QelSubgraph& sg, int32_t b, std::uint8_t alpha = 255) {
  QelColour c = sg.primaryColour;
  if (sg.secondaryColourUsed != 0 && sg.colours.data != nullptr && b >= 0 && b < sg.colours.size)
    c = sg.colours.data[b];
  return qelgfx::fromHostColor(c, alpha);
}

DashStyle dashOf(int32_t lineStyle) {
  switch (lineStyle) {
    case qelsdk::kLineDash: return DashStyle::Dash;
    case qelsdk::kLineDot: return DashStyle::Dot;
    case qelsdk::kLineDashDot: return DashStyle::Custom;
    default: return DashStyle::Solid;
  }
}

// Pens for study lines: dashes long enough to read as dashes on thin lines.
Pen linePen(ARGB colour, int32_t width, int32_t lineStyle) {
  float w = float(std::clamp(width, 1, 20));
  float unit = std::max(1.0f, 4.0f / w);  // in pen widths: 4 px at width 1
  switch (lineStyle) {
    case qelsdk::kLineDash: return Pen(colour, w, {1.5f * unit, 0.75f * unit});
    case qelsdk::kLineDot: return Pen(colour, w, {1.0f, std::max(1.0f, 0.5f * unit)});
    case qelsdk::kLineDashDot: return Pen(colour, w, {1.5f * unit, 0.5f * unit, 1.0f, 0.5f * unit});
    default: return Pen(colour, w, dashOf(lineStyle));
  }
}

void rangeOf(const StudyInstance& study, int32_t first, int32_t last, double& lo, double& hi) {
  const QelStudyInterface& sc = study.sc();
  for (const QelSubgraph& sg : sc.subgraphs) {
    if (!declared(sg)) continue;
    for (int32_t b = first; b <= last; ++b) {
      float v;
      if (!valueAt(sc, sg, b, v)) continue;
      lo = std::min(lo, double(v));
      hi = std::max(hi, double(v));
    }
  }
}

void padRange(double& lo, double& hi, double pad) {
  if (!(lo <= hi)) {  // nothing to show
    lo = 0;
    hi = 1;
    return;
  }
  if (hi - lo < std::max(1e-9, std::fabs(hi) * 1e-7)) {
    double d = std::max(std::fabs(hi) * 0.01, 0.5);
    lo -= d;
    hi += d;
    return;
  }
  double d = (hi - lo) * pad;
  lo -= d;
  hi += d;
}

std::string fmtValue(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The bars a view framed around start..end shows: some before, enough after for the zone lines
// to play out, and at least a screenful of bars.
void framedView(int32_t n, int32_t start, int32_t end, int32_t& first, int32_t& last) {
  if (end < start) std::swap(start, end);
  const int32_t len = end - start + 1;
  const int32_t before = std::max<int32_t>(12, len / 5), after = std::max<int32_t>(30, len / 3);
  constexpr int32_t kAtLeast = 120;
  last = std::min(n - 1, end + after);
  first = std::max(0, start - before);
  if (last - first + 1 < kAtLeast) first = std::max(0, last - kAtLeast + 1);
  if (last - first + 1 < kAtLeast) last = std::min(n - 1, first + kAtLeast - 1);
}

std::string studyTitle(const StudyInstance& s) {
  const QelStudyInterface& sc = s.sc();
  return sc.shortName.empty() ? std::string(sc.graphName.c_str()) : std::string(sc.shortName.c_str());
}

// ---------------------------------------------------------------- drawing

class Painter {
 public:
  Painter(const Chart& chart, const ChartRenderOptions& opt, const ChartLayout& layout,
          qelgfx::DeviceContext* dc)
      : chart_(chart), opt_(opt), L_(layout), pal_(paletteOf(opt.theme)), dc_(dc) {}

  void background();
  void foreground();

 private:
  void grid(Graphics& g, const ChartRegion& r, int decimals, bool labels);
  void dateGrid(Graphics& g, bool labels);
  void candles(Graphics& g);
  void subgraphs(Graphics& g, const StudyInstance& s, const ChartRegion& r);
  void fillBand(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& top,
                const QelSubgraph& bottom, const ChartRegion& r);
  void line(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& sg, const ChartRegion& r);
  void marks(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& sg, const ChartRegion& r);
  void legends(Graphics& g, const ChartRegion& r, const std::vector<const StudyInstance*>& studies);
  void header(Graphics& g);
  void clipTo(Graphics& g, const QelRect& r) {
    g.setClip(RectF(float(r.left), float(r.top), float(r.right - r.left), float(r.bottom - r.top)));
  }
  int32_t firstShown(const QelStudyInterface& sc) const { return std::max(L_.firstBar, sc.firstDrawnIndex); }
  // Bars a study value can be drawn at: the bars in view.
  int32_t lastShown() const { return L_.lastBar; }

  const Chart& chart_;
  const ChartRenderOptions& opt_;
  const ChartLayout& L_;
  ChartPalette pal_;
  qelgfx::DeviceContext* dc_;
};

void Painter::grid(Graphics& g, const ChartRegion& r, int decimals, bool labels) {
  double span = r.maxValue - r.minValue;
  int h = r.plot.bottom - r.plot.top;
  // Small regions get denser labels, so an oscillator's 0-100 still shows its quarters.
  double step = niceStep(span / std::max(1.0, h / (r.study ? 26.0 : 42.0)));
  if (!(step > 0) || !std::isfinite(step)) return;
  int dec = std::max(decimals, decimalsForStep(step));
  Pen gridPen(pal_.grid, 1);
  Font f = axisFont();
  SolidBrush text(pal_.mutedText);
  const float labelHalf = labels ? g.fontHeight(f) / 2 : 0;
  double start = std::ceil(r.minValue / step) * step;
  for (int k = 0; k < 200; ++k) {
    double v = start + k * step;
    if (v > r.maxValue) break;
    float y = float(r.yOf(v)) + 0.5f;
    if (y < r.plot.top + 1 || y > r.plot.bottom - 1) continue;
    if (!labels) {
      g.drawLine(gridPen, float(r.plot.left), y, float(r.plot.right), y);
    } else {
      // A label that would stick out past its region's edge is left out.
      if (y - labelHalf < r.plot.top || y + labelHalf > r.plot.bottom) continue;
      g.drawLine(Pen(pal_.separator, 1), float(r.plot.right), y, float(r.plot.right + 4), y);
      double shown = std::fabs(v) < step * 1e-6 ? 0.0 : v;
      g.drawString(fmtValue(shown, dec), f, PointF(float(r.plot.right + 8), y),
                   StringFormat(StringAlignment::Near, StringAlignment::Center), text);
    }
  }
}

void Painter::dateGrid(Graphics& g, bool labels) {
  if (L_.lastBar < L_.firstBar) return;
  const auto& t = chart_.time();
  const ChartRegion& top = L_.regions.front();
  const ChartRegion& bottom = L_.regions.back();
  const std::vector<TimeTick> ticks =
      timeAxisTicks(t, L_.firstBar, L_.lastBar, L_.barSpacing);
  Pen gridPen(pal_.grid, 1);
  Font f = axisFont();
  SolidBrush text(pal_.mutedText);
  float lastRight = -1e9f;
  for (const TimeTick& tick : ticks) {
    float x = float(L_.xOfBar(tick.bar)) + 0.5f;
    if (!labels) {
      for (const ChartRegion& r : L_.regions)
        g.drawLine(gridPen, x, float(r.plot.top), x, float(r.plot.bottom));
      continue;
    }
    RectF box;
    const StringFormat centred(StringAlignment::Center, StringAlignment::Near);
    g.measureString(tick.label, f, PointF(x, 0), centred, &box);
    if (box.x < top.plot.left || box.right() > top.plot.right || box.x < lastRight + 6) continue;
    lastRight = box.right();
    g.drawLine(Pen(pal_.separator, 1), x, float(bottom.plot.bottom), x, float(bottom.plot.bottom + 4));
    g.drawString(tick.label, f, PointF(x, float(bottom.plot.bottom + 6)), centred, text);
  }
  if (!labels) return;
  // A break in time: two short slanted strokes across the axis between the bars either side.
  Pen mark(pal_.text, 1.5f);
  for (int32_t b : timeGaps(t, L_.firstBar, L_.lastBar)) {
    const float x = float(L_.xOfBar(b) + L_.xOfBar(b - 1)) / 2 + 0.5f;
    const float y = float(bottom.plot.bottom);
    g.fillRectangle(SolidBrush(pal_.background), RectF(x - 3, y - 1, 6, 8));
    g.drawLine(mark, x - 4, y + 6, x - 1, y - 2);
    g.drawLine(mark, x + 1, y + 6, x + 4, y - 2);
  }
}

void Painter::candles(Graphics& g) {
  const ChartRegion& r = L_.regions.front();
  const auto &o = chart_.open(), &h = chart_.high(), &l = chart_.low(), &c = chart_.close();
  int cw = L_.candleWidth();
  for (int32_t b = L_.firstBar; b <= L_.lastBar; ++b) {
    if (!std::isfinite(o[b]) || !std::isfinite(h[b]) || !std::isfinite(l[b]) || !std::isfinite(c[b]))
      continue;
    bool up = c[b] >= o[b];
    int x = L_.xOfBar(b);
    int yHigh = r.yOf(std::max({h[b], o[b], c[b]})), yLow = r.yOf(std::min({l[b], o[b], c[b]}));
    int yTop = r.yOf(std::max(o[b], c[b])), yBot = r.yOf(std::min(o[b], c[b]));
    g.fillRectangle(SolidBrush(up ? pal_.upWick : pal_.downWick),
                    RectF(float(x), float(yHigh), 1, float(std::max(1, yLow - yHigh + 1))));
    g.fillRectangle(SolidBrush(up ? pal_.upCandle : pal_.downCandle),
                    RectF(float(x - cw / 2), float(yTop), float(cw), float(std::max(1, yBot - yTop + 1))));
  }
}

void Painter::fillBand(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& top,
                       const QelSubgraph& bottom, const ChartRegion& r) {
  // Runs of neighbouring bars of one colour become one polygon each.
  std::vector<PointF> upper, lower;
  ARGB runColour = 0;
  auto flush = [&]() {
    if (upper.size() >= 2) {
      std::vector<PointF> poly(upper);
      poly.insert(poly.end(), lower.rbegin(), lower.rend());
      g.fillPolygon(SolidBrush(runColour), poly);
    }
    upper.clear();
    lower.clear();
  };
  bool havePrev = false;
  float pt = 0, pb = 0;
  for (int32_t b = firstShown(sc); b <= lastShown(); ++b) {
    float vt, vb;
    if (!valueAt(sc, top, b, vt) || !valueAt(sc, bottom, b, vb)) {
      flush();
      havePrev = false;
      continue;
    }
    ARGB colour = colourAt(top, b, kFillAlpha);
    float x = float(L_.xOfBar(b)) + 0.5f;
    if (havePrev && colour != runColour) {
      float xp = float(L_.xOfBar(b - 1)) + 0.5f;
      flush();
      upper.emplace_back(xp, float(r.yOf(pt)));
      lower.emplace_back(xp, float(r.yOf(pb)));
    }
    if (!havePrev) {  // a band starts half a bar early so one bar alone still shows
      float x0 = x - float(L_.barSpacing / 2);
      upper.emplace_back(x0, float(r.yOf(vt)));
      lower.emplace_back(x0, float(r.yOf(vb)));
    }
    runColour = colour;
    upper.emplace_back(x, float(r.yOf(vt)));
    lower.emplace_back(x, float(r.yOf(vb)));
    havePrev = true;
    pt = vt;
    pb = vb;
    bool nextDrawn = b < lastShown() && valueAt(sc, top, b + 1, vt) && valueAt(sc, bottom, b + 1, vb);
    if (!nextDrawn) {
      upper.emplace_back(x + float(L_.barSpacing / 2), float(r.yOf(pt)));
      lower.emplace_back(x + float(L_.barSpacing / 2), float(r.yOf(pb)));
    }
  }
  flush();
}

void Painter::line(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& sg, const ChartRegion& r) {
  std::vector<PointF> run;
  ARGB runColour = 0;
  auto flush = [&]() {
    if (run.size() == 1) {  // a lone value: a short level so it still shows
      float half = float(std::max(2.0, L_.barSpacing * 0.4));
      g.drawLine(linePen(runColour, sg.lineWidth, qelsdk::kLineSolid), run[0].x - half, run[0].y,
                 run[0].x + half, run[0].y);
    } else if (run.size() >= 2) {
      g.drawLines(linePen(runColour, sg.lineWidth, sg.lineStyle), run);
    }
    run.clear();
  };
  bool havePrev = false;
  PointF prev;
  for (int32_t b = firstShown(sc); b <= lastShown(); ++b) {
    float v;
    if (!valueAt(sc, sg, b, v)) {
      flush();
      havePrev = false;
      continue;
    }
    PointF p(float(L_.xOfBar(b)) + 0.5f, float(r.yOf(v)));
    ARGB colour = colourAt(sg, b);
    if (havePrev && colour != runColour) {  // the segment into a bar takes the bar's colour
      flush();
      run.push_back(prev);
    }
    runColour = colour;
    run.push_back(p);
    prev = p;
    havePrev = true;
  }
  flush();
}

void Painter::marks(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& sg, const ChartRegion& r) {
  float s = float(L_.barSpacing);
  float lw = float(std::clamp(sg.lineWidth, 1, 20));
  for (int32_t b = firstShown(sc); b <= lastShown(); ++b) {
    float v;
    if (!valueAt(sc, sg, b, v)) continue;
    float x = float(L_.xOfBar(b)) + 0.5f, y = float(r.yOf(v));
    ARGB colour = colourAt(sg, b);
    SolidBrush brush(colour);
    switch (sg.drawStyle) {
      case qelsdk::kDrawDash: {
        float half = std::max(2.0f, s * 0.4f);
        g.drawLine(linePen(colour, sg.lineWidth, sg.lineStyle), x - half, y, x + half, y);
        break;
      }
      case qelsdk::kDrawStairs:
        g.drawLine(linePen(colour, sg.lineWidth, sg.lineStyle), x - s / 2, y, x + s / 2, y);
        break;
      case qelsdk::kDrawArrowUp:
      case qelsdk::kDrawArrowDown: {
        float a = std::clamp(s * 0.9f, 8.0f, 16.0f) + lw;  // head width
        float dir = sg.drawStyle == qelsdk::kDrawArrowUp ? 1.0f : -1.0f;  // +1: body below the tip
        float headH = a * 0.65f, stemH = a * 0.55f, stemW = std::max(2.0f, a * 0.28f);
        std::vector<PointF> arrow = {
            {x, y},
            {x + a / 2, y + dir * headH},
            {x + stemW / 2, y + dir * headH},
            {x + stemW / 2, y + dir * (headH + stemH)},
            {x - stemW / 2, y + dir * (headH + stemH)},
            {x - stemW / 2, y + dir * headH},
            {x - a / 2, y + dir * headH},
        };
        g.fillPolygon(brush, arrow);
        break;
      }
      case qelsdk::kDrawDot: {
        float rad = std::min(std::max(2.5f, lw * 0.8f + 1.0f), std::max(2.5f, s));
        g.fillEllipse(brush, RectF(x - rad, y - rad, 2 * rad, 2 * rad));
        break;
      }
      case qelsdk::kDrawDiamond: {
        float rad = std::min(std::max(3.0f, lw + 1.0f), std::max(3.0f, s * 1.2f));
        std::vector<PointF> d = {{x, y - rad}, {x + rad, y}, {x, y + rad}, {x - rad, y}};
        g.fillPolygon(brush, d);
        break;
      }
      default:
        break;
    }
  }
}

void Painter::subgraphs(Graphics& g, const StudyInstance& s, const ChartRegion& r) {
  const QelStudyInterface& sc = s.sc();
  clipTo(g, r.plot);
  // Bands first, under the lines: each fill top pairs with the next fill bottom.
  for (int32_t k = 0; k < qelsdk::kMaxSubgraphs; ++k) {
    const QelSubgraph& top = sc.subgraphs[k];
    if (!declared(top) || top.drawStyle != qelsdk::kDrawFillTop) continue;
    for (int32_t j = k + 1; j < qelsdk::kMaxSubgraphs; ++j) {
      const QelSubgraph& bottom = sc.subgraphs[j];
      if (!declared(bottom) || bottom.drawStyle == qelsdk::kDrawFillTop) {
        if (declared(bottom)) break;
        continue;
      }
      if (bottom.drawStyle == qelsdk::kDrawFillBottom) {
        fillBand(g, sc, top, bottom, r);
        break;
      }
    }
  }
  for (const QelSubgraph& sg : sc.subgraphs) {
    if (!declared(sg)) continue;
    if (sg.drawStyle == qelsdk::kDrawLine) line(g, sc, sg, r);
    else if (sg.drawStyle != qelsdk::kDrawFillTop && sg.drawStyle != qelsdk::kDrawFillBottom)
      marks(g, sc, sg, r);
  }
  g.resetClip();
}

// What a line's second colour says, for the studies whose lines change colour by a state.
const char* colourMeaning(const std::string& study, int32_t subgraph) {
  static const struct {
    const char* study;
    int32_t subgraph;
    const char* meaning;
  } kMeanings[] = {
      {"Dorn RSI", 1, "bearish"}, {"Dorn RSI", 2, "bullish"},
      {"RSI Tolm", 1, "bearish"}, {"RSI Tolm", 2, "bullish"},
  };
  for (const auto& m : kMeanings)
    if (study == m.study && subgraph == m.subgraph) return m.meaning;
  return "";
}

// One row of legends on the opaque strip above a region's plot: each study's name, then its
// drawn lines with their colours and newest values; a line that changes colour shows both
// colours and what the second one means. Items that do not fit are left out from the end.
void Painter::legends(Graphics& g, const ChartRegion& r, const std::vector<const StudyInstance*>& studies) {
  const QelRect& band = r.band;
  if (band.bottom <= band.top) return;
  g.fillRectangle(SolidBrush(pal_.panel), RectF(float(band.left), float(band.top), float(band.right - band.left),
                                                float(band.bottom - band.top)));
  Font f = legendFont();
  StringFormat near(StringAlignment::Near, StringAlignment::Center);
  const float fh = g.fontHeight(f);
  const float chip = std::max(4.0f, fh * 0.55f);
  const float y = (band.top + band.bottom) / 2.0f;
  const float limit = float(band.right - 6);
  float x = float(band.left + 6);
  bool full = false;
  auto width = [&](const std::string& t) {
    RectF box;
    g.measureString(t, f, PointF(0, 0), near, &box);
    return box.width;
  };
  auto put = [&](const std::string& text, ARGB textColour, const std::vector<ARGB>& chips,
                 const std::string& after) {
    if (full) return;
    const float w = float(chips.size()) * (chip + 4) + width(text) +
                    (after.empty() ? 0 : 4 + chip + 4 + width(after));
    if (x + w > limit) {
      full = true;
      return;
    }
    if (!chips.empty()) {
      g.fillRectangle(SolidBrush(chips[0]), RectF(x, y - chip / 2, chip, chip));
      x += chip + 4;
    }
    g.drawString(text, f, PointF(x, y), near, SolidBrush(textColour));
    x += width(text);
    if (!after.empty() && chips.size() > 1) {
      x += 4;
      g.fillRectangle(SolidBrush(chips[1]), RectF(x, y - chip / 2, chip, chip));
      x += chip + 4;
      g.drawString(after, f, PointF(x, y), near, SolidBrush(pal_.mutedText));
      x += width(after);
    }
    x += 12;
  };
  const int32_t last = L_.lastBar;
  const int dec = r.study ? 2 : L_.priceDecimals;
  for (const StudyInstance* s : studies) {
    const QelStudyInterface& sc = s->sc();
    const std::string title = studyTitle(*s);
    put(title, pal_.text, {}, "");
    for (int32_t k = 0; k < qelsdk::kMaxSubgraphs; ++k) {
      const QelSubgraph& sg = sc.subgraphs[k];
      if (!declared(sg) || sg.drawStyle == qelsdk::kDrawFillTop || sg.drawStyle == qelsdk::kDrawFillBottom)
        continue;
      float v;
      if (last < 0 || !valueAt(sc, sg, last, v)) continue;
      const std::string text = std::string(sg.name.c_str()) + " " + fmtValue(v, dec);
      const char* meaning = colourMeaning(title, k);
      if (sg.secondaryColourUsed != 0 && sg.secondaryColour != sg.primaryColour && *meaning) {
        put(text, pal_.mutedText,
            {qelgfx::fromHostColor(sg.primaryColour), qelgfx::fromHostColor(sg.secondaryColour)}, meaning);
      } else {
        put(text, pal_.mutedText, {colourAt(sg, last)}, "");
      }
    }
  }
}

void Painter::background() {
  Graphics g(dc_);
  g.setSmoothingMode(qelgfx::SmoothingMode::None);
  g.fillRectangle(SolidBrush(pal_.background), RectF(0, 0, float(L_.width), float(L_.height)));
  for (const ChartRegion& r : L_.regions) {
    g.fillRectangle(SolidBrush(pal_.panel),
                    RectF(float(r.plot.left), float(r.plot.top), float(r.plot.right - r.plot.left),
                          float(r.plot.bottom - r.plot.top)));
    grid(g, r, 0, false);
  }
  dateGrid(g, false);
  if (L_.lastBar >= L_.firstBar) {
    clipTo(g, L_.regions.front().plot);
    candles(g);
    g.resetClip();
  }
  g.setSmoothingMode(qelgfx::SmoothingMode::HighQuality);
  size_t own = 1;
  for (const auto& sp : chart_.studies()) {
    const StudyInstance& s = *sp;
    if (s.sc().graphRegion >= 1) {
      if (own < L_.regions.size()) subgraphs(g, s, L_.regions[own++]);
    } else {
      subgraphs(g, s, L_.regions.front());
    }
  }
  g.flush();
}

// The line above the chart: symbol and timeframe, the newest bar's prices, its date and the bars
// in view. What does not fit the width is left out, least needed first: the bar count, the open,
// the high and low, the date, the close.
void Painter::header(Graphics& g) {
  Font tf = titleFont(), lf = legendFont();
  const StringFormat nearCentre(StringAlignment::Near, StringAlignment::Center);
  const float y = kTopBand / 2.0f;
  const int32_t n = chart_.barCount();
  struct Item {
    std::string text;
    const Font* font;
    ARGB colour;
    int rank;         // higher is left out first
    float gapBefore;  // pixels before it
    bool right = false;
    float w = 0;
  };
  std::vector<Item> items;
  std::string title = opt_.title.empty() ? chart_.symbol() : opt_.title;
  const std::string tfl = timeframeLabel(chart_.time());
  if (!tfl.empty()) title += "  \xC2\xB7  " + tfl;
  items.push_back({title, &tf, pal_.text, 0, 0});
  if (!opt_.subtitle.empty()) items.push_back({opt_.subtitle, &tf, pal_.text, 0, 18});
  if (n > 0 && L_.lastBar >= L_.firstBar) {
    const int32_t b = L_.lastBar;  // the newest bar in view, as its values in the legends
    const float o = chart_.open()[b], h = chart_.high()[b], l = chart_.low()[b], c = chart_.close()[b];
    const ARGB dir = c >= o ? pal_.upCandle : pal_.downCandle;
    const char* labels[] = {"O", "H", "L", "C"};
    const float vals[] = {o, h, l, c};
    const int ranks[] = {4, 3, 3, 1};
    for (int k = 0; k < 4; ++k) {
      items.push_back({labels[k], &lf, pal_.mutedText, ranks[k], k == 0 ? 18.0f : 10.0f});
      items.push_back({fmtValue(vals[k], L_.priceDecimals), &lf, dir, ranks[k], 3});
    }
    const int64_t t = chart_.time()[b];
    items.push_back({formatDateTime(t, (t % qelsdk::kMicrosPerDay) != 0), &lf, pal_.mutedText, 2, 16});
  }
  char info[96];
  const int32_t shown = L_.lastBar >= L_.firstBar ? L_.lastBar - L_.firstBar + 1 : 0;
  std::snprintf(info, sizeof info, "%d of %d bars", shown, n);
  items.push_back({info, &lf, pal_.mutedText, 5, 16, true});
  for (Item& it : items) {
    RectF box;
    g.measureString(it.text, *it.font, PointF(0, y), nearCentre, &box);
    it.w = box.width;
  }
  const float room = float(L_.width - 16);
  for (int rank = 5; rank > 0; --rank) {
    float total = 0;
    for (const Item& it : items) total += it.gapBefore + it.w;
    if (total <= room) break;
    items.erase(std::remove_if(items.begin(), items.end(), [&](const Item& it) { return it.rank == rank; }),
                items.end());
  }
  float x = float(kLeftMargin + 4);
  for (const Item& it : items) {
    if (it.right) {
      g.drawString(it.text, *it.font, PointF(float(L_.width - 8), y),
                   StringFormat(StringAlignment::Far, StringAlignment::Center), SolidBrush(it.colour));
      continue;
    }
    x += it.gapBefore;
    if (x + it.w > L_.width - 8) break;  // a title longer than the width: the rest stays out
    g.drawString(it.text, *it.font, PointF(x, y), nearCentre, SolidBrush(it.colour));
    x += it.w;
  }
}

void Painter::foreground() {
  Graphics g(dc_);
  g.setSmoothingMode(qelgfx::SmoothingMode::HighQuality);
  const ChartRegion& price = L_.regions.front();
  int priceDec = L_.priceDecimals;
  // Axes and frames.
  for (const ChartRegion& r : L_.regions) {
    g.drawRectangle(Pen(pal_.separator, 1),
                    RectF(float(r.plot.left) + 0.5f, float(r.plot.top) + 0.5f,
                          float(r.plot.right - r.plot.left - 1), float(r.plot.bottom - r.plot.top - 1)));
    grid(g, r, 0, true);
  }
  dateGrid(g, true);
  header(g);
  const int32_t n = chart_.barCount();

  // Region-0 studies share the strip above the price graph; the others have their own.
  std::vector<const StudyInstance*> onPrice;
  size_t own = 1;
  for (const auto& sp : chart_.studies()) {
    const StudyInstance& s = *sp;
    if (s.sc().graphRegion >= 1) {
      if (own < L_.regions.size()) legends(g, L_.regions[own++], {&s});
    } else {
      onPrice.push_back(&s);
    }
  }
  if (!onPrice.empty()) legends(g, price, onPrice);
  if (n == 0) {
    g.drawString("no bars", titleFont(), PointF((price.plot.left + price.plot.right) / 2.0f,
                                                (price.plot.top + price.plot.bottom) / 2.0f),
                 StringFormat(StringAlignment::Center, StringAlignment::Center), SolidBrush(pal_.mutedText));
  }

  // The newest close, marked on the price axis.
  if (n > 0 && L_.lastBar == n - 1) {
    float c = chart_.close()[n - 1];
    bool up = c >= chart_.open()[n - 1];
    int y = price.yOf(c);
    if (y >= price.plot.top && y <= price.plot.bottom) {
      ARGB colour = up ? pal_.upCandle : pal_.downCandle;
      g.drawLine(Pen(qelgfx::withAlpha(colour, 0xA0), 1, DashStyle::Dot), float(price.plot.left),
                 y + 0.5f, float(price.plot.right), y + 0.5f);
      std::string v = fmtValue(c, priceDec);
      float fh = g.fontHeight(axisFont());
      g.fillRectangle(SolidBrush(colour), RectF(float(price.plot.right + 1), y - fh / 2 - 2,
                                                float(kRightAxis - 3), fh + 4));
      g.drawString(v, axisFont(), PointF(float(price.plot.right + 8), float(y)),
                   StringFormat(StringAlignment::Near, StringAlignment::Center), SolidBrush(pal_.lastPriceText));
    }
  }
  g.flush();
}

// ---------------------------------------------------------------- the studies' drawings

RectF grown(const RectF& r, float by) { return RectF(r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by); }

// A trial paint: keeps where the drawing's lines and texts land and draws nothing; texts are
// measured on the real surface, so their widths are the ones the picture will have.
class ProbeContext : public qelgfx::DeviceContext {
 public:
  struct Segment {
    PointF a, b;
  };
  explicit ProbeContext(qelgfx::DeviceContext* measure) : measure_(measure) {}
  std::vector<Segment> segments;
  std::vector<RectF> texts;

  void beginGraphics() override {}
  void endGraphics() override {}
  qelgfx::Status setClip(const RectF*) override { return qelgfx::Status::Ok; }
  qelgfx::Status setSmoothing(qelgfx::SmoothingMode) override { return qelgfx::Status::Ok; }
  qelgfx::Status drawLine(const Pen&, PointF a, PointF b) override {
    segments.push_back({a, b});
    return qelgfx::Status::Ok;
  }
  qelgfx::Status drawLines(const Pen&, const PointF* p, std::size_t n) override {
    for (std::size_t k = 1; k < n; ++k) segments.push_back({p[k - 1], p[k]});
    return qelgfx::Status::Ok;
  }
  qelgfx::Status drawPolygon(const Pen& pen, const PointF* p, std::size_t n) override {
    drawLines(pen, p, n);
    if (n > 1) segments.push_back({p[n - 1], p[0]});
    return qelgfx::Status::Ok;
  }
  // Fills lie between lines already kept (legs); rectangles back texts.
  qelgfx::Status fillPolygon(const SolidBrush&, const PointF*, std::size_t, qelgfx::FillMode) override {
    return qelgfx::Status::Ok;
  }
  qelgfx::Status drawRectangle(const Pen&, const RectF&) override { return qelgfx::Status::Ok; }
  qelgfx::Status fillRectangle(const SolidBrush&, const RectF&) override { return qelgfx::Status::Ok; }
  qelgfx::Status fillEllipse(const SolidBrush&, const RectF&) override { return qelgfx::Status::Ok; }
  qelgfx::TextExtent measureText(const std::string& text, const Font& font) override {
    return measure_->measureText(text, font);
  }
  qelgfx::Status drawString(const std::string& text, const Font& font, const SolidBrush&,
                            const RectF& layout, const StringFormat& fmt) override {
    const qelgfx::TextExtent e = measureText(text, font);
    const PointF tl = qelgfx::layoutText(layout, fmt, e.width, e.height);
    texts.emplace_back(tl.x, tl.y, e.width, e.height);
    return qelgfx::Status::Ok;
  }
  qelgfx::Status flush() override { return qelgfx::Status::Ok; }

 private:
  qelgfx::DeviceContext* measure_;
};

// The host's clip for the studies' drawings: what the study draws goes through unchanged, but a
// text that the clip would cut is left out whole, so no fragment of a label shows at an edge,
// and so is a label of a line that ends left of the view. The texts that pass are kept back
// for the label layout, each with the box a study filled under it just before (a boxed label),
// and so are the solid thick lines (pattern legs) the labels should keep off.
class LabelContext : public qelgfx::DeviceContext {
 public:
  struct Label {
    std::string text;
    Font font;
    ARGB colour = 0;
    RectF box;
    ARGB plate = 0;  // the study's own box colour under the text (0 = none)
  };
  std::vector<Label> labels;
  std::vector<LabelSegment> legs;

  explicit LabelContext(qelgfx::DeviceContext* inner) : in_(inner) {}
  void beginGraphics() override { in_->beginGraphics(); }
  void endGraphics() override {
    flushBox();
    clipped_ = false;
    in_->endGraphics();
  }
  qelgfx::Status setClip(const RectF* clip) override {
    flushBox();
    clipped_ = clip != nullptr;
    if (clip) clip_ = *clip;
    return in_->setClip(clip);
  }
  qelgfx::Status setSmoothing(qelgfx::SmoothingMode m) override { return in_->setSmoothing(m); }
  qelgfx::Status drawLine(const Pen& pen, PointF a, PointF b) override {
    flushBox();
    keepLeg(pen, a, b);
    return in_->drawLine(pen, a, b);
  }
  qelgfx::Status drawLines(const Pen& pen, const PointF* p, std::size_t n) override {
    flushBox();
    for (std::size_t k = 1; k < n; ++k) keepLeg(pen, p[k - 1], p[k]);
    return in_->drawLines(pen, p, n);
  }
  qelgfx::Status drawPolygon(const Pen& pen, const PointF* p, std::size_t n) override {
    flushBox();
    return in_->drawPolygon(pen, p, n);
  }
  qelgfx::Status fillPolygon(const SolidBrush& b, const PointF* p, std::size_t n, qelgfx::FillMode m) override {
    flushBox();
    return in_->fillPolygon(b, p, n, m);
  }
  qelgfx::Status drawRectangle(const Pen& pen, const RectF& r) override {
    flushBox();
    return in_->drawRectangle(pen, r);
  }
  qelgfx::Status fillRectangle(const SolidBrush& b, const RectF& r) override {
    flushBox();
    box_ = r;
    boxColour_ = b.color;
    boxHeld_ = true;
    return qelgfx::Status::Ok;
  }
  qelgfx::Status fillEllipse(const SolidBrush& b, const RectF& r) override {
    flushBox();
    return in_->fillEllipse(b, r);
  }
  qelgfx::TextExtent measureText(const std::string& text, const Font& font) override {
    return in_->measureText(text, font);
  }
  qelgfx::Status drawString(const std::string& text, const Font& font, const SolidBrush& brush,
                            const RectF& layout, const StringFormat& fmt) override {
    const qelgfx::TextExtent e = in_->measureText(text, font);
    const PointF tl = qelgfx::layoutText(layout, fmt, e.width, e.height);
    const bool boxed = boxHeld_ && box_.x <= tl.x + 1 && box_.y <= tl.y + 1;
    ARGB plate = 0;
    if (boxed) {
      plate = boxColour_;
      boxHeld_ = false;
    }
    flushBox();
    if (clipped_) {
      const float slack = 1.0f;
      // Zone labels start 5 pixels right of their line's end: one that starts closer to the
      // left edge than that belongs to a line that ends before the view.
      if (tl.x < clip_.x + 5 || tl.x + e.width > clip_.right() + slack || tl.y < clip_.y - slack ||
          tl.y + e.height > clip_.bottom() + slack)
        return qelgfx::Status::Ok;
    }
    labels.push_back({text, font, brush.color, RectF(tl.x, tl.y, e.width, e.height), plate});
    return qelgfx::Status::Ok;
  }
  qelgfx::Status flush() override {
    flushBox();
    return in_->flush();
  }

 private:
  void keepLeg(const Pen& pen, PointF a, PointF b) {
    if (pen.dashStyle == DashStyle::Solid && pen.width >= 2.0f && (a.x != b.x || a.y != b.y)) legs.push_back({a, b});
  }
  // A filled box with no text on it is a drawing of its own.
  void flushBox() {
    if (!boxHeld_) return;
    boxHeld_ = false;
    in_->fillRectangle(SolidBrush(boxColour_), box_);
  }

  qelgfx::DeviceContext* in_;
  RectF clip_;
  bool clipped_ = false;
  RectF box_;
  ARGB boxColour_ = 0;
  bool boxHeld_ = false;
};

// Draws the studies' labels where the layout puts them, after everything else on the plot: each
// on a plate of the plot's colour (or its own box colour), a moved one with a thin grey leader
// line to where it belongs.
void drawLabels(qelgfx::DeviceContext* dc, const LabelContext& c, const ChartRegion& price, const ChartPalette& pal) {
  const RectF plot(float(price.plot.left) + 1, float(price.plot.top) + 1, float(price.plot.right - price.plot.left) - 2,
                   float(price.plot.bottom - price.plot.top) - 2);
  // Placed from the top down, so labels that give way stack below one another in the order of
  // their levels; the last drawn goes first among labels wanted at the same height.
  std::vector<size_t> order(c.labels.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return c.labels[x].box.y < c.labels[y].box.y || (c.labels[x].box.y == c.labels[y].box.y && x > y);
  });
  std::vector<RectF> wanted;
  for (size_t k : order) wanted.push_back(grown(c.labels[k].box, 1));
  const std::vector<RectF> at = placeLabels(wanted, plot, c.legs);
  Graphics g(dc);
  g.setSmoothingMode(qelgfx::SmoothingMode::HighQuality);
  g.setClip(RectF(float(price.plot.left), float(price.plot.top), float(price.plot.right - price.plot.left),
                    float(price.plot.bottom - price.plot.top)));
  for (size_t k = 0; k < at.size(); ++k) {
    const LabelContext::Label& l = c.labels[order[k]];
    const RectF& r = at[k];
    if (!(r.width > 0)) continue;
    const RectF& w = wanted[k];
    if (std::fabs(r.y - w.y) > 2 || std::fabs(r.x - w.x) > 2) {
      // From the middle of the wanted box's left edge (a zone line's end) to the label.
      const float wy = w.y + w.height / 2, ry = std::clamp(wy, r.y + 1, r.bottom() - 1);
      const float fromX = w.x - 3, toX = r.x > w.x - 3 ? r.x : r.right();
      g.drawLine(Pen(qelgfx::withAlpha(pal.mutedText, 0xC0), 1), PointF(fromX, wy), PointF(toX, ry));
    }
    g.fillRectangle(SolidBrush(l.plate != 0 ? l.plate : qelgfx::withAlpha(pal.panel, 0xE8)), r);
    g.drawString(l.text, l.font, PointF(r.x + 1, r.y + 1), StringFormat(StringAlignment::Near, StringAlignment::Near),
                 SolidBrush(l.colour));
  }
  g.resetClip();
  g.flush();
}

PaintGeometry geometryOf(const ChartLayout& L, const ChartRenderOptions& opt) {
  PaintGeometry geo;
  geo.selectedList = opt.selectedList;
  geo.selectedId = opt.selectedId;
  geo.othersStyle = opt.othersStyle;
  geo.hostPlacesTexts = true;  // the label layout stacks what would overlap
  geo.rect = L.regions.front().plot;
  const ChartRegion price = L.regions.front();
  geo.barToX = [L](int32_t bar) { return L.xOfBar(bar); };
  geo.priceToY = [price](float p) { return price.yOf(p); };
  return geo;
}

bool hasDrawing(const Chart& chart) {
  for (const auto& s : chart.studies())
    if (s->sc().drawCallback != nullptr) return true;
  return false;
}

void paintStudies(const Chart& chart, const ChartLayout& L, const ChartRenderOptions& opt,
                  qelgfx::DeviceContext* dc) {
  const PaintGeometry geo = geometryOf(L, opt);
  for (const auto& s : chart.studies())
    if (s->sc().drawCallback != nullptr) s->paint(nullptr, dc, geo);
}

// What a trial paint with layout L says the layout must make room for. `open` is true when
// the view ends at the newest bar, where the plot can make room on its right; `beyond` gets how
// many pixels the texts run past the plot's right edge when it cannot.
ChartFit fitOf(const ProbeContext& probe, const ChartLayout& L, bool open, double& beyond) {
  ChartFit fit;
  fit.lo = std::numeric_limits<double>::infinity();
  fit.hi = -fit.lo;
  beyond = 0;
  const ChartRegion& r = L.regions.front();
  const double x0 = r.plot.left, x1 = open ? std::numeric_limits<double>::infinity() : r.plot.right;
  // Far-off levels (a stop that no price came near) widen the scale up to a point only.
  const double span = std::max(r.maxValue - r.minValue, 1e-9);
  const double floorV = r.minValue - 3 * span, ceilV = r.maxValue + 3 * span;
  auto take = [&](double y) {
    const double v = r.valueOfY(y);
    if (!(v >= floorV && v <= ceilV)) return;
    fit.lo = std::min(fit.lo, v);
    fit.hi = std::max(fit.hi, v);
  };
  for (const ProbeContext::Segment& s : probe.segments) {
    double ax = s.a.x, ay = s.a.y, bx = s.b.x, by = s.b.y;
    if (ax > bx) {
      std::swap(ax, bx);
      std::swap(ay, by);
    }
    if (bx < x0 || ax > x1) continue;
    // The part of the segment over the view.
    auto yAt = [&](double x) { return bx == ax ? ay : ay + (by - ay) * (x - ax) / (bx - ax); };
    const double ca = std::max(ax, x0), cb = std::min(bx, x1);
    take(yAt(ca));
    take(yAt(cb));
    if (bx == ax) take(by);
  }
  const double xLast = L.xOfBar(L.lastBar);
  for (const RectF& t : probe.texts) {
    // A text that starts left of the plot is left out by the clip; it asks for nothing.
    if (t.x < r.plot.left || t.x > x1) continue;
    take(t.y - kTextRoom);
    take(t.bottom() + kTextRoom);
    if (open && t.right() > xLast) fit.reach.push_back({(t.x - xLast) / L.barSpacing, t.width});
    if (!open && t.right() + kTextRoom > r.plot.right) beyond = std::max(beyond, double(t.right() + kTextRoom - r.plot.right));
  }
  return fit;
}

void merge(ChartFit& into, const ChartFit& more) {
  if (more.lo <= more.hi) {
    if (into.lo <= into.hi) {
      into.lo = std::min(into.lo, more.lo);
      into.hi = std::max(into.hi, more.hi);
    } else {
      into.lo = more.lo;
      into.hi = more.hi;
    }
  }
  into.reach.insert(into.reach.end(), more.reach.begin(), more.reach.end());
}

}  // namespace

// ---------------------------------------------------------------- public

ChartPalette paletteOf(ChartTheme theme) {
  if (theme == ChartTheme::Light)
    return {0xFFF4F5F8u, 0xFFFFFFFFu, 0xFFE6E8EEu, 0xFFC3C7D1u, 0xFF1B1F2Au, 0xFF5D6373u,
            0xFF089981u, 0xFFE0413Cu, 0xFF089981u, 0xFFE0413Cu, 0xFFFFFFFFu};
  return {0xFF0E1118u, 0xFF141823u, 0xFF232835u, 0xFF3A4152u, 0xFFD7DAE0u, 0xFF8A90A0u,
          0xFF26A69Au, 0xFFEF5350u, 0xFF26A69Au, 0xFFEF5350u, 0xFFFFFFFFu};
}

void applyTheme(Chart& chart, ChartTheme theme) {
  if (theme != ChartTheme::Dark) return;
  // The pattern study's colour inputs, as a user sets them for a dark chart: the same meaning
  // (bull green, bear red, pending blue, potential grey), light enough to read on near-black.
  static const struct {
    int32_t input;
    QelColour colour;
  } kPatternColours[] = {
      {28, qelRGB(76, 187, 106)},   {29, qelRGB(239, 96, 92)},    {30, qelRGB(110, 150, 255)},
      {31, qelRGB(160, 164, 176)},  {33, qelRGB(150, 156, 170)},  {34, qelRGB(110, 150, 255)},
      {35, qelRGB(120, 126, 140)},  {37, qelRGB(236, 239, 244)},  {38, qelRGB(190, 208, 255)},
      {39, qelRGB(190, 194, 204)},  {41, qelRGB(165, 200, 255)},  {42, qelRGB(175, 190, 255)},
      {43, qelRGB(190, 194, 204)},  {45, qelRGB(76, 187, 106)},   {46, qelRGB(239, 96, 92)},
      {48, qelRGB(222, 226, 234)},  {58, qelRGB(24, 58, 36)},     {59, qelRGB(70, 28, 30)},
  };
  // Oscillator lines drawn dark on a light chart get a light colour (by study, line).
  static const struct {
    const char* study;
    int32_t subgraph;
    QelColour colour;
  } kLineColours[] = {
      {"KRI", 0, qelRGB(92, 200, 255)},       {"Dorn RSI", 0, qelRGB(144, 202, 249)},
      {"RSI Tolm", 0, qelRGB(144, 202, 249)}, {"Dorn RSI", 1, qelRGB(120, 150, 255)},
      {"Dorn RSI", 2, qelRGB(120, 150, 255)}, {"RSI Tolm", 1, qelRGB(120, 150, 255)},
      {"RSI Tolm", 2, qelRGB(120, 150, 255)},
  };
  for (const auto& sp : chart.studies()) {
    StudyInstance& s = *sp;
    QelStudyInterface& sc = s.sc();
    if (s.functionName() == "scsf_QELSetup") {
      for (const auto& c : kPatternColours)
        if (sc.inputs[c.input].kind == qelsdk::kInputColour) s.setInput(c.input, double(c.colour));
    }
    const std::string name = studyTitle(s);
    for (const auto& c : kLineColours)
      if (name == c.study && !sc.subgraphs[c.subgraph].name.empty()) sc.subgraphs[c.subgraph].primaryColour = c.colour;
  }
}

int32_t ChartRegion::yOf(double value) const {
  double h = plot.bottom - plot.top;
  double span = maxValue - minValue;
  if (!std::isfinite(value) || !(span > 0)) return value < minValue ? 10000000 : -10000000;
  double y = plot.top + (maxValue - value) / span * h;
  // Far-off values stay far off without overflowing the pixel type.
  return int32_t(std::floor(std::clamp(y, -10000000.0, 10000000.0)));
}

double ChartRegion::valueOfY(double y) const {
  const double h = plot.bottom - plot.top;
  return h > 0 ? maxValue - (y - plot.top) / h * (maxValue - minValue) : minValue;
}

int32_t ChartLayout::xOfBar(int32_t bar) const {
  double x = plotLeft + (double(bar) - firstBar + 0.5) * barSpacing;
  return int32_t(std::floor(std::clamp(x, -10000000.0, 10000000.0)));
}

int ChartLayout::candleWidth() const {
  int w = int(barSpacing * 0.7);
  if (w > 2 && w % 2 == 0) --w;  // odd, so the wick sits in the middle
  return std::max(1, w);
}

bool layoutChart(const Chart& chart, const ChartRenderOptions& opt, ChartLayout& L, std::string& error,
                 const ChartFit* fit) {
  if (opt.width < kMinSide || opt.height < kMinSide || opt.width > qelgfx::Surface::kMaxSide ||
      opt.height > qelgfx::Surface::kMaxSide) {
    error = "chart size " + std::to_string(opt.width) + "x" + std::to_string(opt.height) +
            " is out of range (" + std::to_string(kMinSide) + " to " +
            std::to_string(qelgfx::Surface::kMaxSide) + " pixels a side)";
    return false;
  }
  if (opt.lastBars < 0) {
    error = "the number of bars to show must be 0 (all) or more, not " + std::to_string(opt.lastBars);
    return false;
  }
  if (opt.rightPadBars < 0 || opt.rightPadBars > 10000) {
    error = "right padding of " + std::to_string(opt.rightPadBars) + " bars is out of range (0 to 10000)";
    return false;
  }
  if (opt.rightPadPixels < 0 || opt.rightPadPixels > qelgfx::Surface::kMaxSide) {
    error = "right padding of " + std::to_string(opt.rightPadPixels) + " pixels is out of range";
    return false;
  }
  const int32_t n = chart.barCount();
  for (const auto& [name, bar] : {std::pair{"first", opt.firstBar}, std::pair{"last", opt.lastBar},
                                  std::pair{"frame's first", opt.frameStart},
                                  std::pair{"frame's last", opt.frameEnd}})
    if (bar < -1 || bar >= n) {
      error = std::string("the ") + name + " bar in view, " + std::to_string(bar) + ", is not a bar of the chart (0 to " +
              std::to_string(n - 1) + ")";
      return false;
    }
  if (opt.firstBar >= 0 && opt.lastBar >= 0 && opt.firstBar > opt.lastBar) {
    error = "the first bar in view, " + std::to_string(opt.firstBar) + ", comes after the last, " +
            std::to_string(opt.lastBar);
    return false;
  }
  L = ChartLayout();
  L.width = opt.width;
  L.height = opt.height;
  if (opt.frameStart >= 0 && opt.frameEnd >= 0) {
    framedView(n, opt.frameStart, opt.frameEnd, L.firstBar, L.lastBar);
    if (opt.lastBar > L.lastBar) L.lastBar = opt.lastBar;  // widened for what the drawings need
  } else if (opt.firstBar >= 0 && opt.lastBar >= 0) {
    L.firstBar = opt.firstBar;
    L.lastBar = opt.lastBar;
  } else if (opt.firstBar >= 0) {
    L.firstBar = opt.firstBar;
    L.lastBar = opt.lastBars == 0 ? n - 1 : int32_t(std::min<int64_t>(n - 1, int64_t(opt.firstBar) + opt.lastBars - 1));
  } else if (opt.lastBar >= 0) {
    L.lastBar = opt.lastBar;
    L.firstBar = opt.lastBars == 0 ? 0 : int32_t(std::max<int64_t>(0, int64_t(opt.lastBar) - opt.lastBars + 1));
  } else {
    const int32_t count = opt.lastBars == 0 ? n : std::min(opt.lastBars, n);
    L.firstBar = n - count;
    L.lastBar = n - 1;
  }
  const int32_t shown = L.lastBar >= L.firstBar ? L.lastBar - L.firstBar + 1 : 0;
  // Room for zone lines and labels right of the newest bar only; a view that ends earlier is
  // filled with its bars.
  const bool atNewest = L.lastBar == n - 1;
  const int padBars = atNewest ? opt.rightPadBars : 0;
  const int padPixels = atNewest ? opt.rightPadPixels : 0;

  std::vector<const StudyInstance*> own;
  bool priceLegend = false;
  for (const auto& s : chart.studies()) {
    if (s->sc().graphRegion >= 1) own.push_back(s.get());
    else priceLegend = true;
  }

  int avail = opt.height - kTopBand - kBottomBand;
  int k = int(own.size());
  int sub = 0;
  if (k > 0) {
    sub = int(std::min(avail * 0.2, (avail * 0.55) / k)) - kRegionGap;
    sub = std::max(sub, 36 + kLegendRow);
  }
  int mainH = avail - k * (sub + kRegionGap);
  if (mainH < 60 + kLegendRow) {  // too many regions for the height: share it evenly
    sub = std::max(10 + kLegendRow, avail / (k + 2) - kRegionGap);
    mainH = avail - k * (sub + kRegionGap);
  }
  int left = kLeftMargin, right = opt.width - kRightAxis;
  ChartRegion price;
  const int priceBand = priceLegend ? kLegendRow : 0;
  price.band = {left, kTopBand, right, kTopBand + priceBand};
  price.plot = {left, kTopBand + priceBand, right, kTopBand + mainH};
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int32_t b = L.firstBar; b <= L.lastBar; ++b) {
    float l = chart.low()[b], h = chart.high()[b];
    if (std::isfinite(l)) lo = std::min(lo, double(l));
    if (std::isfinite(h)) hi = std::max(hi, double(h));
  }
  for (const auto& s : chart.studies())
    if (s->sc().graphRegion < 1 && s->sc().includeInScale != 0)
      rangeOf(*s, std::max(L.firstBar, 0), L.lastBar, lo, hi);
  if (fit && fit->lo <= fit->hi && std::isfinite(fit->lo) && std::isfinite(fit->hi)) {
    lo = std::min(lo, fit->lo);
    hi = std::max(hi, fit->hi);
  }
  padRange(lo, hi, 0.0);
  {
    // A margin of 6 % of the height above and below, more where the drawings ask for it.
    const double h = price.plot.bottom - price.plot.top;
    const double pt = std::max(h * 0.06, fit ? double(fit->padTop) : 0.0);
    const double pb = std::max(h * 0.06, fit ? double(fit->padBottom) : 0.0);
    const double inner = std::max(h / 3, h - pt - pb);
    const double span = hi - lo;
    price.maxValue = hi + span * pt / inner;
    price.minValue = lo - span * pb / inner;
  }
  L.regions.push_back(price);

  int y = price.plot.bottom + kRegionGap;
  for (const StudyInstance* s : own) {
    ChartRegion r;
    r.study = s;
    r.band = {left, y, right, y + kLegendRow};
    r.plot = {left, y + kLegendRow, right, y + sub};
    double a = std::numeric_limits<double>::infinity(), z = -a;
    rangeOf(*s, std::max(L.firstBar, 0), L.lastBar, a, z);
    padRange(a, z, 0.08);
    r.minValue = a;
    r.maxValue = z;
    L.regions.push_back(r);
    y += sub + kRegionGap;
  }
  // Prices show the instrument's step, whatever digits a file happens to carry.
  L.priceDecimals = decimalsForTick(chart.tickSize());
  const double plotW = right - left;
  const int slots = std::max(shown, 1);
  L.plotLeft = left;
  L.barSpacing = plotW / (slots + padBars);
  // Keep the pixel room too, as long as the bars keep half the width.
  const double pixelPad = std::min(double(padPixels), plotW / 2);
  if (slots * L.barSpacing > plotW - pixelPad) L.barSpacing = (plotW - pixelPad) / slots;
  if (atNewest && fit) {
    // Every text the drawings put right of the newest bar ends inside the plot.
    double spacing = L.barSpacing;
    for (const ChartFit::Reach& r : fit->reach) {
      const double room = plotW - r.width - kTextRoom;
      const double slotsTo = slots - 0.5 + r.bars;
      if (room > 0 && slotsTo > 0) spacing = std::min(spacing, room / slotsTo);
    }
    L.barSpacing = std::max(spacing, plotW / 2 / slots);
  }
  return true;
}

bool renderChartTo(const Chart& chart, const ChartRenderOptions& options, qelgfx::DeviceContext* dc,
                   ChartLayout* layoutOut, std::string& error) {
  if (dc == nullptr || !dc->isLive()) {
    error = "no device context to draw on";
    return false;
  }
  ChartRenderOptions opt = options;
  ChartLayout L;
  if (!layoutChart(chart, opt, L, error)) return false;
  const int32_t n = chart.barCount();
  if (hasDrawing(chart) && L.lastBar >= L.firstBar) {
    // Trial paints: the scale takes in every level the drawings show over the view, and the
    // plot makes room for their texts (or, for a framed view, the view takes in more bars).
    ChartFit fit;
    for (int pass = 0; pass < 4; ++pass) {
      ProbeContext probe(dc);
      paintStudies(chart, L, opt, &probe);
      double beyond = 0;
      const bool open = L.lastBar == n - 1;
      merge(fit, fitOf(probe, L, open, beyond));
      if (!open && beyond > 0 && opt.frameStart >= 0 && opt.frameEnd >= 0)
        opt.lastBar = std::min(n - 1, L.lastBar + int32_t(std::ceil(beyond / L.barSpacing)) + 1);
      ChartLayout next;
      if (!layoutChart(chart, opt, next, error, &fit)) return false;
      const bool same = next.firstBar == L.firstBar && next.lastBar == L.lastBar &&
                        std::fabs(next.barSpacing - L.barSpacing) < 1e-6 &&
                        next.regions[0].minValue == L.regions[0].minValue &&
                        next.regions[0].maxValue == L.regions[0].maxValue;
      L = next;
      if (same) break;
    }
  }
  Painter painter(chart, opt, L, dc);
  painter.background();

  // Every study's own drawing, with region 0's conversions, through the host's clip.
  LabelContext labels(dc);
  paintStudies(chart, L, opt, &labels);
  if (!L.regions.empty()) drawLabels(dc, labels, L.regions.front(), paletteOf(opt.theme));

  painter.foreground();
  if (layoutOut) *layoutOut = L;
  return true;
}

bool barRangeOfDates(const std::vector<int64_t>& times, const std::string& from, const std::string& to,
                     int32_t& firstBar, int32_t& lastBar, std::string& error) {
  firstBar = lastBar = -1;
  int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  bool hasTime = false;
  if (!from.empty() && !parseDateTime(from, lo, hasTime)) {
    error = "--from \"" + from + "\" is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS])";
    return false;
  }
  if (!to.empty()) {
    if (!parseDateTime(to, hi, hasTime)) {
      error = "--to \"" + to + "\" is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS])";
      return false;
    }
    if (!hasTime) hi += qelsdk::kMicrosPerDay - 1;  // the whole day
  }
  if (lo > hi) {
    error = "--from " + from + " comes after --to " + to;
    return false;
  }
  // Bars are oldest first: the first at or after `lo`, the last at or before `hi`.
  const auto a = std::lower_bound(times.begin(), times.end(), lo);
  const auto z = std::upper_bound(times.begin(), times.end(), hi);
  if (a >= z) {
    const bool intraday = std::any_of(times.begin(), times.end(),
                                      [](int64_t t) { return t % qelsdk::kMicrosPerDay != 0; });
    error = "no bars";
    if (!from.empty()) error += " from " + from;
    if (!to.empty()) error += " to " + to;
    error += times.empty() ? ": the file has none"
                           : " (the file runs from " + formatDateTime(times.front(), intraday) + " to " +
                                 formatDateTime(times.back(), intraday) + ")";
    return false;
  }
  if (!from.empty()) firstBar = int32_t(a - times.begin());
  if (!to.empty()) lastBar = int32_t(z - times.begin()) - 1;
  return true;
}

bool renderChart(const Chart& chart, const ChartRenderOptions& options, const std::string& outPath,
                 std::string& error) {
  qelgfx::SurfaceFormat format;
  if (!qelgfx::surfaceFormatForPath(outPath, format)) {
    error = "cannot tell the image format of " + outPath + ": use a .png or .svg file name";
    return false;
  }
  ChartLayout probe;
  if (!layoutChart(chart, options, probe, error)) return false;
  AtomicFile file(outPath);
  if (!file.ok()) {
    error = file.error();
    return false;
  }
  // A failed write says why in the file's own words, naming the file the user asked for.
  auto failed = [&]() {
    if (!file.writeError().empty()) error = file.writeError();
    return false;
  };
  {
    auto surface = qelgfx::Surface::create(
        format, options.width, options.height,
        [&file](const unsigned char* data, std::size_t size) { return file.write(data, size); }, error);
    if (!surface) return failed();
    if (!renderChartTo(chart, options, surface->deviceContext(), nullptr, error)) return failed();
    if (!surface->save(error)) return failed();
  }
  return file.commit(error);
}

double niceStep(double rough) {
  if (!(rough > 0) || !std::isfinite(rough)) return 1;
  double p = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= rough * (1 - 1e-12)) return m * p;
  return 10 * p;
}

int decimalsForStep(double step) {
  for (int d = 0; d <= 8; ++d) {
    double scaled = step * std::pow(10.0, d);
    if (std::fabs(scaled - std::nearbyint(scaled)) < 1e-6 * std::max(1.0, scaled)) return d;
  }
  return 8;
}

int decimalsForTick(float tickSize) {
  if (!(tickSize > 0) || !std::isfinite(tickSize)) return 2;
  // The float form of a tick such as 0.01 is a hair off; read it to 8 decimals first.
  double t = std::nearbyint(double(tickSize) * 1e8) / 1e8;
  return t > 0 ? decimalsForStep(t) : 8;
}

int decimalsOfPrices(const float* prices, std::size_t n) {
  int best = 0;
  for (std::size_t i = 0; i < n && best < 6; ++i) {
    double p = prices[i];
    if (!std::isfinite(p)) continue;
    // A float holds about 7 significant digits; closer than that counts as exact.
    double tol = std::max(std::fabs(p), 1e-6) * 2e-7;
    for (int d = best; d <= 6; ++d) {
      double scale = std::pow(10.0, d);
      if (std::fabs(p * scale - std::nearbyint(p * scale)) <= tol * scale || d == 6) {
        best = std::max(best, d);
        break;
      }
    }
  }
  return best;
}

std::string timeframeLabel(const std::vector<int64_t>& times) {
  if (times.size() < 2) return "";
  std::vector<int64_t> d;
  for (size_t i = 1; i < times.size() && d.size() < 2000; ++i)
    if (times[i] > times[i - 1]) d.push_back(times[i] - times[i - 1]);
  if (d.empty()) return "";
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  int64_t s = d[d.size() / 2] / qelsdk::kMicrosPerSecond;
  // Daily bars skip weekends and holidays; the typical gap is still one day.
  if (s >= 86400 && s < 4 * 86400) return "1D";
  if (s >= 5 * 86400 && s <= 8 * 86400) return "1W";
  if (s >= 28 * 86400 && s <= 31 * 86400) return "1M";
  char buf[32];
  if (s % 3600 == 0) std::snprintf(buf, sizeof buf, "%lldH", static_cast<long long>(s / 3600));
  else if (s % 60 == 0) std::snprintf(buf, sizeof buf, "%lldm", static_cast<long long>(s / 60));
  else std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
  return buf;
}


namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
  int64_t year;
  int month, day, hour, minute;
};

// Calendar fields of a time stamp (days from civil, proleptic Gregorian).
Civil civilOf(int64_t micros) {
  const int64_t days = floorDiv(micros, qelsdk::kMicrosPerDay);
  const int64_t secs = (micros - days * qelsdk::kMicrosPerDay) / qelsdk::kMicrosPerSecond;
  const int64_t z = days + 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1);
  const int m = int(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d, int(secs / 3600), int(secs / 60 % 60)};
}

enum class Unit { Minute, Day, Week, Month, Year };
struct Step {
  Unit unit;
  int64_t n;
  int64_t approxSeconds;
  int chars;  // label length
};
constexpr Step kSteps[] = {
    {Unit::Minute, 1, 60, 5},           {Unit::Minute, 5, 300, 5},         {Unit::Minute, 15, 900, 5},
    {Unit::Minute, 30, 1800, 5},        {Unit::Minute, 60, 3600, 5},       {Unit::Minute, 120, 7200, 5},
    {Unit::Minute, 240, 14400, 5},      {Unit::Minute, 360, 21600, 5},     {Unit::Minute, 720, 43200, 5},
    {Unit::Day, 1, 86400, 6},           {Unit::Day, 2, 2 * 86400, 6},     {Unit::Week, 1, 7 * 86400, 6},     {Unit::Month, 1, 30 * 86400, 4},
    {Unit::Month, 3, 91 * 86400, 4},    {Unit::Month, 6, 182 * 86400, 4},  {Unit::Year, 1, 365 * 86400, 4},
    {Unit::Year, 2, 730 * 86400, 4},    {Unit::Year, 5, 1826 * 86400, 4},  {Unit::Year, 10, 3652 * 86400, 4},
    {Unit::Year, 25, 9131LL * 86400, 4},  {Unit::Year, 100, 36524LL * 86400, 4},
};

int64_t keyOf(int64_t t, const Step& s) {
  switch (s.unit) {
    case Unit::Minute: return floorDiv(t, s.n * 60 * qelsdk::kMicrosPerSecond);
    case Unit::Day: return floorDiv(floorDiv(t, qelsdk::kMicrosPerDay), s.n);
    case Unit::Week: return floorDiv(floorDiv(t, qelsdk::kMicrosPerDay) + 3, 7);  // weeks from Monday
    case Unit::Month: {
      const Civil c = civilOf(t);
      return floorDiv(c.year * 12 + c.month - 1, s.n);
    }
    case Unit::Year: return floorDiv(civilOf(t).year, s.n);
  }
  return 0;
}

const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::vector<TimeTick> timeAxisTicks(const std::vector<int64_t>& times, int32_t first, int32_t last,
                                    double spacing) {
  std::vector<TimeTick> out;
  first = std::max(first, 0);
  last = std::min<int32_t>(last, int32_t(times.size()) - 1);
  if (last <= first || !(spacing > 0)) return out;
  // The usual bar spacing in time: steps finer than it would label every bar.
  std::vector<int64_t> d;
  for (int32_t b = first + 1; b <= last && d.size() < 4000; ++b)
    if (times[b] > times[b - 1]) d.push_back(times[b] - times[b - 1]);
  if (d.empty()) return out;
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  const int64_t usual = d[d.size() / 2] / qelsdk::kMicrosPerSecond;
  const double charW = 6.5;
  std::vector<int32_t> bars, found;
  const Step* chosen = nullptr;
  for (const Step& s : kSteps) {
    if (s.approxSeconds < usual) continue;
    found.clear();
    for (int32_t b = first + 1; b <= last; ++b)
      if (keyOf(times[b], s) != keyOf(times[b - 1], s)) found.push_back(b);
    if (found.empty()) break;  // coarser steps have no labels either
    chosen = &s;
    bars = found;
    if (found.size() == 1) break;
    const double typical = double(found.back() - found.front()) * spacing / double(found.size() - 1);
    if (typical >= (s.chars * charW + 16) * 1.25) break;
  }
  if (chosen == nullptr) return out;
  const Step& s = *chosen;
  const double gap = s.chars * charW + 16;
  // Thin out labels that would crowd; a year label wins over its neighbour.
  std::vector<int32_t> kept;
  for (int32_t b : bars) {
    if (!kept.empty() && double(b - kept.back()) * spacing < gap) {
      const bool newYear = civilOf(times[b]).year != civilOf(times[kept.back()]).year;
      if (newYear && s.unit != Unit::Year) kept.back() = b;
      continue;
    }
    kept.push_back(b);
  }
  Civil prev = civilOf(times[first]);
  char buf[32];
  for (int32_t b : kept) {
    const Civil c = civilOf(times[b]);
    const bool newYear = c.year != prev.year;
    const bool newDay = newYear || c.month != prev.month || c.day != prev.day;
    switch (s.unit) {
      case Unit::Year:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(c.year));
        break;
      case Unit::Month:
        if (newYear) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(c.year));
        else std::snprintf(buf, sizeof buf, "%s", kMonths[c.month - 1]);
        break;
      case Unit::Day:
      case Unit::Week:
        if (newYear) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(c.year));
        else std::snprintf(buf, sizeof buf, "%s %d", kMonths[c.month - 1], c.day);
        break;
      case Unit::Minute:
        if (newYear) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(c.year));
        else if (newDay) std::snprintf(buf, sizeof buf, "%s %d", kMonths[c.month - 1], c.day);
        else std::snprintf(buf, sizeof buf, "%02d:%02d", c.hour, c.minute);
        break;
    }
    out.push_back({b, buf});
    prev = c;
  }
  return out;
}

std::vector<int32_t> timeGaps(const std::vector<int64_t>& times, int32_t first, int32_t last) {
  std::vector<int32_t> out;
  first = std::max(first, 0);
  last = std::min<int32_t>(last, int32_t(times.size()) - 1);
  std::vector<int64_t> d;
  for (int32_t b = first + 1; b <= last; ++b)
    if (times[b] > times[b - 1]) d.push_back(times[b] - times[b - 1]);
  if (d.size() < 3) return out;
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  const int64_t usual = d[d.size() / 2];
  for (int32_t b = first + 1; b <= last; ++b)
    if (times[b] - times[b - 1] > 5 * usual) out.push_back(b);
  return out;
}

float priceStepOf(const std::vector<Bar>& bars) {
  std::vector<double> p;
  p.reserve(bars.size() * 4);
  for (const Bar& b : bars)
    for (double v : {b.open, b.high, b.low, b.close})
      if (std::isfinite(v) && std::fabs(v) < 1e9) p.push_back(v);
  if (p.empty()) return 0.01f;
  // The fewest decimals that write every price; digits past single precision's do not count
  // (1267.170044 is 1267.17 written from a float).
  int dec = 8;
  for (int d = 0; d < 8; ++d) {
    const double scale = std::pow(10.0, d);
    const bool all = std::all_of(p.begin(), p.end(), [&](double v) {
      const double tol = std::max(std::fabs(v) * 1.2e-7, 5e-7) * scale;
      return std::fabs(v * scale - std::nearbyint(v * scale)) <= tol;
    });
    if (all) {
      dec = d;
      break;
    }
  }
  // The step between the prices seen: the largest one that every difference is a multiple of
  // (0.25 for a future that trades in quarters).
  const double scale = std::pow(10.0, dec);
  const long long base = std::llround(p.front() * scale);
  long long g = 0;
  for (double v : p) g = std::gcd(g, std::llabs(std::llround(v * scale) - base));
  return float(double(g > 0 ? g : 1) / scale);
}

}  // namespace qelhost
