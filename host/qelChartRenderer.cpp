/*
 * Turns a chart and its studies into a PNG or SVG image. layoutChart checks the options and fixes
 * the bars in view, the regions and their value scales; the Painter takes its pixels from that
 * ChartLayout. renderChartTo paints three passes on one device context: the background with
 * candles and subgraphs, the studies' drawing callbacks, then axes, title and legends on top.
 * Region 0 is the price graph, and studies with graphRegion 1 or more take the following regions
 * in chart.studies() order, a pairing that layoutChart and both Painter passes must walk alike.
 * renderChart adds the output file around this.
 */
#include "qelChartRenderer.h"

#include "qelAtomicFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qelCsv.h"
#include "qelSurface.h"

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
// The bands come off the image before the plots are placed: at 1000x700 the plots run from x 6 to
// 916 and share 700 - 30 - 26 = 644 pixels of height.
constexpr int kBottomBand = 26;  // date labels
constexpr int kRightAxis = 84;   // price labels
constexpr int kLeftMargin = 6;
constexpr int kRegionGap = 6;
constexpr int kMinSide = 200;
// About 27 % opacity (0x44 of 0xFF), so the grid and candles stay visible through a filled band.
constexpr ARGB kFillAlpha = 0x44;

const char* kFontFamily = "Tahoma";

Font axisFont() { return Font(kFontFamily, 8); }
Font legendFont() { return Font(kFontFamily, 8.5f); }
Font titleFont() { return Font(kFontFamily, 10, FontStyleBold); }

// A style added here also needs a case in Painter::marks or a branch in Painter::subgraphs;
// without one it would stretch the scale and appear in the legend but draw nothing.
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

// Gate for scaling, drawing and the legend alike: a subgraph without a name or with a style that
// drawnStyle rejects takes part in none of them.
bool declared(const QelSubgraph& sg) { return !sg.name.empty() && drawnStyle(sg.drawStyle); }

// The value a subgraph shows at bar b, if it shows one there.
bool valueAt(const QelStudyInterface& sc, const QelSubgraph& sg, int32_t b, float& v) {
  // On these early exits v is left as it was, so callers may read it only after a true result.
  if (b < sc.firstDrawnIndex || b < 0 || sg.values.data == nullptr || b >= sg.values.size)
    return false;
  v = sg.values.data[b];
  if (!std::isfinite(v)) return false;
  // Zero counts as "no value here" unless the subgraph asks for zeros, so studies can leave gaps
  // by writing 0.
  return v != 0.0f || sg.drawZeros != 0;
}

ARGB colourAt(const QelSubgraph& sg, int32_t b, std::uint8_t alpha = 255) {
  QelColour c = sg.primaryColour;
  // Per-bar colours apply only when the subgraph switches them on and the array reaches this bar;
  // otherwise the primary colour stands.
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
  // Dash lengths are given in pen widths, so unit shrinks as the pen grows: width 1 gives dashes
  // of 6 px with 3 px gaps, and width 2 gives 3 and 1.5 pen widths, again 6 and 3 px. From width 4
  // on, unit stays at 1 and the dashes grow with the pen.
  float w = float(std::clamp(width, 1, 20));
  float unit = std::max(1.0f, 4.0f / w);  // in pen widths: 4 px at width 1
  switch (lineStyle) {
    case qelsdk::kLineDash: return Pen(colour, w, {1.5f * unit, 0.75f * unit});
    case qelsdk::kLineDot: return Pen(colour, w, {1.0f, std::max(1.0f, 0.5f * unit)});
    case qelsdk::kLineDashDot: return Pen(colour, w, {1.5f * unit, 0.5f * unit, 1.0f, 0.5f * unit});
    default: return Pen(colour, w, dashOf(lineStyle));
  }
}

// Widens lo and hi to cover what the study shows between first and last, both included. The bounds
// are accumulated, so several studies can be folded into one range. Using valueAt, as the drawing
// code does, keeps gaps and undrawn zeros from stretching the scale.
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

// Leaves room above and below the data and makes sure the range has a height, since yOf divides by
// it. With pad 0.06 a range of 100 to 200 becomes 94 to 206. Bounds still at their infinite start
// values fail the first test and become 0 to 1.
void padRange(double& lo, double& hi, double pad) {
  if (!(lo <= hi)) {  // nothing to show
    lo = 0;
    hi = 1;
    return;
  }
  // A flat range gets 1 % of its level on each side, but at least 0.5: 100 becomes 99 to 101, and
  // 20 becomes 19.5 to 20.5.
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

std::string studyTitle(const StudyInstance& s) {
  const QelStudyInterface& sc = s.sc();
  return sc.shortName.empty() ? std::string(sc.graphName.c_str()) : std::string(sc.shortName.c_str());
}

// ---------------------------------------------------------------- drawing

class Painter {
 public:
  // Keeps references to the chart, options and layout and a plain pointer to the device context,
  // so all of them must outlive the Painter; only the palette is copied.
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
  void legend(Graphics& g, const ChartRegion& r, const StudyInstance& s, float x, float y);
  // The clip must be lifted with resetClip before anything outside the plot is drawn.
  void clipTo(Graphics& g, const QelRect& r) {
    g.setClip(RectF(float(r.left), float(r.top), float(r.right - r.left), float(r.bottom - r.top)));
  }
  // Starts at the later of the first bar in view and the study's firstDrawnIndex. If that lies
  // past lastShown, the loops over the bars simply don't run.
  int32_t firstShown(const QelStudyInterface& sc) const { return std::max(L_.firstBar, sc.firstDrawnIndex); }
  // Bars a study value can be drawn at: the bars in view.
  int32_t lastShown() const { return L_.lastBar; }

  const Chart& chart_;
  const ChartRenderOptions& opt_;
  const ChartLayout& L_;
  ChartPalette pal_;
  qelgfx::DeviceContext* dc_;
};

// Runs twice per region with the same steps: in the background pass it draws the lines across the
// plot, in the foreground pass the ticks and numbers on the axis. Both calls must compute the same
// step, or labels would no longer sit at their lines.
void Painter::grid(Graphics& g, const ChartRegion& r, int decimals, bool labels) {
  double span = r.maxValue - r.minValue;
  int h = r.plot.bottom - r.plot.top;
  // Small regions get denser labels, so an oscillator's 0-100 still shows its quarters.
  double step = niceStep(span / std::max(1.0, h / (r.study ? 26.0 : 42.0)));
  if (!(step > 0) || !std::isfinite(step)) return;
  // Enough decimals to tell neighbouring labels apart: a step of 0.25 gets 2 even though the
  // callers pass 0.
  int dec = std::max(decimals, decimalsForStep(step));
  Pen gridPen(pal_.grid, 1);
  Font f = axisFont();
  SolidBrush text(pal_.mutedText);
  const float labelHalf = labels ? g.fontHeight(f) / 2 : 0;
  // First multiple of the step at or above the bottom of the range: with a minimum of 100.7 and a
  // step of 2, ceil(50.35) * 2 = 102.
  double start = std::ceil(r.minValue / step) * step;
  // Each value is computed from start instead of adding the step up, so rounding errors don't
  // build up. The cap bounds the loop even if the range is out of proportion to the step.
  for (int k = 0; k < 200; ++k) {
    double v = start + k * step;
    if (v > r.maxValue) break;
    // The half pixel centres a line of width 1 on its pixel row instead of spreading it over two.
    float y = float(r.yOf(v)) + 0.5f;
    if (y < r.plot.top + 1 || y > r.plot.bottom - 1) continue;
    if (!labels) {
      g.drawLine(gridPen, float(r.plot.left), y, float(r.plot.right), y);
    } else {
      // A label that would stick out past its region's edge is left out.
      if (y - labelHalf < r.plot.top || y + labelHalf > r.plot.bottom) continue;
      g.drawLine(Pen(pal_.separator, 1), float(r.plot.right), y, float(r.plot.right + 4), y);
      // Rounding can leave a tiny negative number where zero is meant, which would print as
      // "-0.00".
      double shown = std::fabs(v) < step * 1e-6 ? 0.0 : v;
      g.drawString(fmtValue(shown, dec), f, PointF(float(r.plot.right + 8), y),
                   StringFormat(StringAlignment::Near, StringAlignment::Center), text);
    }
  }
}

// Bars between date labels: a round number that leaves room for the label.
int32_t dateStep(double spacing, bool intraday) {
  // The wanted width is in pixels, turned into bars: daily bars 8 px apart need 100 / 8 = 12.5, so
  // the next listed step, 15, is used. Beyond the table the huge step leaves room for practically
  // no label but bar 0.
  double want = (intraday ? 110.0 : 100.0) / std::max(spacing, 1e-6);
  static const int32_t steps[] = {1, 2, 3, 5, 10, 15, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000};
  for (int32_t s : steps)
    if (s >= want) return s;
  return 1 << 30;
}

// Like grid, drawn in two passes: vertical lines through every region first, then ticks and dates
// under the lowest region. One bar in view that is not at midnight is enough to switch the labels
// to times of day.
void Painter::dateGrid(Graphics& g, bool labels) {
  if (L_.lastBar < L_.firstBar) return;
  bool intraday = false;
  const auto& t = chart_.time();
  for (int32_t b = L_.firstBar; b <= L_.lastBar && !intraday; ++b)
    intraday = (t[b] % qelsdk::kMicrosPerDay) != 0;
  int32_t step = dateStep(L_.barSpacing, intraday);
  Pen gridPen(pal_.grid, 1);
  Font f = axisFont();
  SolidBrush text(pal_.mutedText);
  const ChartRegion& top = L_.regions.front();
  const ChartRegion& bottom = L_.regions.back();
  // Rounds up to a multiple of step counted from bar 0, so marks stay on the same bars when the
  // view moves: first bar 137 with step 15 starts at 150.
  int32_t startBar = (L_.firstBar + step - 1) / step * step;
  std::string lastDay;
  for (int32_t b = startBar; b <= L_.lastBar; b += step) {
    float x = float(L_.xOfBar(b)) + 0.5f;
    if (!labels) {
      for (const ChartRegion& r : L_.regions)
        g.drawLine(gridPen, x, float(r.plot.top), x, float(r.plot.bottom));
      continue;
    }
    std::string full = formatDateTime(t[b], intraday);  // "YYYY-MM-DD[ HH:MM:SS]"
    std::string label, day = full.substr(0, 10);
    if (!intraday) label = day;
    else if (day != lastDay) label = full.substr(5, 5) + " " + full.substr(11, 5);  // a new day
    else label = full.substr(11, 5);
    RectF box;
    g.measureString(label, f, PointF(x, 0), StringFormat(StringAlignment::Center, StringAlignment::Near), &box);
    // Labels that would stick out sideways are dropped before lastDay is updated, so if the label
    // carrying a new date doesn't fit, the next one for that day still shows the date.
    if (box.x < top.plot.left || box.right() > top.plot.right) continue;
    lastDay = day;
    g.drawLine(Pen(pal_.separator, 1), x, float(bottom.plot.bottom), x, float(bottom.plot.bottom + 4));
    g.drawString(label, f, PointF(x, float(bottom.plot.bottom + 6)),
                 StringFormat(StringAlignment::Center, StringAlignment::Near), text);
  }
}

// Draws wick and body as filled rectangles on whole pixels. A bar with a missing or infinite price
// is left out, and a close equal to the open counts as up.
void Painter::candles(Graphics& g) {
  const ChartRegion& r = L_.regions.front();
  const auto &o = chart_.open(), &h = chart_.high(), &l = chart_.low(), &c = chart_.close();
  int cw = L_.candleWidth();
  for (int32_t b = L_.firstBar; b <= L_.lastBar; ++b) {
    if (!std::isfinite(o[b]) || !std::isfinite(h[b]) || !std::isfinite(l[b]) || !std::isfinite(c[b]))
      continue;
    bool up = c[b] >= o[b];
    int x = L_.xOfBar(b);
    // The wick spans open and close as well, so it covers the body even where the file's high or
    // low lies inside it.
    int yHigh = r.yOf(std::max({h[b], o[b], c[b]})), yLow = r.yOf(std::min({l[b], o[b], c[b]}));
    int yTop = r.yOf(std::max(o[b], c[b])), yBot = r.yOf(std::min(o[b], c[b]));
    // Both end rows belong to the wick, hence the + 1: rows 40 to 50 are 11 pixels high. The
    // minimum of 1 keeps bars without any range visible.
    g.fillRectangle(SolidBrush(up ? pal_.upWick : pal_.downWick),
                    RectF(float(x), float(yHigh), 1, float(std::max(1, yLow - yHigh + 1))));
    g.fillRectangle(SolidBrush(up ? pal_.upCandle : pal_.downCandle),
                    RectF(float(x - cw / 2), float(yTop), float(cw), float(std::max(1, yBot - yTop + 1))));
  }
}

// Fills between two subgraphs of one study, using the colour of the top one. It gathers upper and
// lower edge points bar by bar and closes them into a polygon when the colour changes or either
// value is missing.
void Painter::fillBand(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& top,
                       const QelSubgraph& bottom, const ChartRegion& r) {
  // Runs of neighbouring bars of one colour become one polygon each.
  std::vector<PointF> upper, lower;
  ARGB runColour = 0;
  auto flush = [&]() {
    if (upper.size() >= 2) {
      std::vector<PointF> poly(upper);
      // The lower edge is appended backwards so the outline runs out along the top and back along
      // the bottom; in forward order the polygon would cross itself.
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
    // The new run starts again at the previous bar's points, where the old one ended, so no gap
    // opens between the two colours. flush must come first, while runColour still holds the old
    // colour.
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
    // Looks one bar ahead to see whether the band ends here, and overwrites vt and vb in doing so;
    // the closing points therefore use pt and pb. The end reaches half a bar further, matching the
    // half bar at the start.
    bool nextDrawn = b < lastShown() && valueAt(sc, top, b + 1, vt) && valueAt(sc, bottom, b + 1, vb);
    if (!nextDrawn) {
      upper.emplace_back(x + float(L_.barSpacing / 2), float(r.yOf(pt)));
      lower.emplace_back(x + float(L_.barSpacing / 2), float(r.yOf(pb)));
    }
  }
  flush();
}

// Joins neighbouring values into one polyline per colour, so that dash patterns run on across bars
// instead of starting afresh at each segment. A bar without a value breaks the line; it is not
// bridged.
void Painter::line(Graphics& g, const QelStudyInterface& sc, const QelSubgraph& sg, const ChartRegion& r) {
  std::vector<PointF> run;
  ARGB runColour = 0;
  auto flush = [&]() {
    if (run.size() == 1) {  // a lone value: a short level so it still shows
      // Solid whatever the line style, since a dash pattern could leave hardly anything of so
      // short a piece. It reaches 0.4 of a bar to each side, at least 2 px.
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
      // The finished run ends at the previous point, and the new run begins there too, so the line
      // stays connected across the change.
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

// Draws one separate shape per bar for the styles that don't connect values. Sizes follow the bar
// spacing within limits, so marks stay visible on crowded charts and modest on sparse ones.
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
        // Half a bar to each side, so the levels of neighbouring bars meet, unlike the dash style,
        // which leaves a gap once bars are wide enough.
        g.drawLine(linePen(colour, sg.lineWidth, sg.lineStyle), x - s / 2, y, x + s / 2, y);
        break;
      case qelsdk::kDrawArrowUp:
      case qelsdk::kDrawArrowDown: {
        // With bars 8 px apart and line width 1 the head is max(7.2, 8) + 1 = 9 px wide, and the
        // whole arrow is 1.2 times that, 10.8 px long. The tip sits exactly on the value.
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
        // Grows with the line width but is held to the bar spacing, never under 2.5 px: width 5
        // asks for 5 px, and with bars 3 px apart gets 3.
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

// Draws all subgraphs of one study into a region, clipped to its plot, because values outside the
// scale are mapped to far-off pixels and would otherwise run over neighbouring regions and the
// axis.
void Painter::subgraphs(Graphics& g, const StudyInstance& s, const ChartRegion& r) {
  const QelStudyInterface& sc = s.sc();
  clipTo(g, r.plot);
  // Bands first, under the lines: each fill top pairs with the next fill bottom.
  for (int32_t k = 0; k < qelsdk::kMaxSubgraphs; ++k) {
    const QelSubgraph& top = sc.subgraphs[k];
    if (!declared(top) || top.drawStyle != qelsdk::kDrawFillTop) continue;
    // Undeclared subgraphs and other styles in between are skipped. Another declared fill top
    // before any fill bottom ends the search, and the first top then gets no band.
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
    // Fill styles match neither branch, because the loop above has already handled them as pairs.
    if (sg.drawStyle == qelsdk::kDrawLine) line(g, sc, sg, r);
    else if (sg.drawStyle != qelsdk::kDrawFillTop && sg.drawStyle != qelsdk::kDrawFillBottom)
      marks(g, sc, sg, r);
  }
  g.resetClip();
}

// Writes one row with the study's title and, for each subgraph that has a value at the last bar in
// view, a colour chip with name and value. Fill subgraphs are left out. Price-graph studies use
// the price decimals, the others 2.
void Painter::legend(Graphics& g, const ChartRegion& r, const StudyInstance& s, float x, float y) {
  const QelStudyInterface& sc = s.sc();
  Font f = legendFont();
  StringFormat near;
  float fh = g.fontHeight(f);
  float chip = std::max(4.0f, fh * 0.55f);
  float limit = float(r.plot.right - 8);
  // Lay the row out first so one backdrop can go behind all of it.
  struct Item {
    std::string text;
    ARGB chip = 0;
    bool hasChip = false;
    float x = 0, w = 0;
  };
  std::vector<Item> items;
  RectF box;
  Item title;
  title.text = studyTitle(s);
  g.measureString(title.text, f, PointF(x, y), near, &box);
  title.x = x;
  title.w = box.width;
  items.push_back(title);
  float cx = x + box.width + 10;
  int32_t last = L_.lastBar;
  int dec = r.study ? 2 : L_.priceDecimals;
  for (const QelSubgraph& sg : sc.subgraphs) {
    if (!declared(sg) || sg.drawStyle == qelsdk::kDrawFillTop || sg.drawStyle == qelsdk::kDrawFillBottom)
      continue;
    float v;
    // A missing value skips just this entry, while running out of width further down ends the row.
    if (last < 0 || !valueAt(sc, sg, last, v)) continue;
    Item it;
    it.text = std::string(sg.name.c_str()) + " " + fmtValue(v, dec);
    it.hasChip = true;
    it.chip = colourAt(sg, last);
    g.measureString(it.text, f, PointF(cx, y), near, &box);
    // Text starts after the chip and a gap of 4, so cx is the chip's left edge; the chip is later
    // drawn at x - chip - 4, the same place.
    it.x = cx + chip + 4;
    it.w = box.width;
    if (it.x + it.w > limit) break;
    items.push_back(it);
    cx = it.x + it.w + 12;
  }
  // The list is never empty, since the title goes in without a width check, so back() is valid
  // here.
  const Item& end = items.back();
  g.fillRectangle(SolidBrush(qelgfx::withAlpha(pal_.panel, 0xD8)),
                  RectF(x - 4, y - 1, end.x + end.w - x + 8, fh + 2));
  for (const Item& it : items) {
    if (it.hasChip)
      g.fillRectangle(SolidBrush(it.chip), RectF(it.x - chip - 4, y + (fh - chip) / 2, chip, chip));
    g.drawString(it.text, f, PointF(it.x, y), near, SolidBrush(it.hasChip ? pal_.mutedText : pal_.text));
  }
}

// First pass, painted from back to front: image, panels, grid, candles, then the study subgraphs.
// The order matters, as each step covers what lies beneath it.
void Painter::background() {
  Graphics g(dc_);
  // Without smoothing, the panels, grid lines and candles keep sharp pixel edges; it is turned on
  // further down for the slanted study lines.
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
  // Counts regions, not graphRegion values: a study asking for region 3 simply gets the next free
  // one. Region 0 is the price graph, so counting starts at 1.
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

// Last pass, run after the studies' own drawing, so that frames, labels, title and legends stay
// readable whatever a study has painted.
void Painter::foreground() {
  Graphics g(dc_);
  g.setSmoothingMode(qelgfx::SmoothingMode::HighQuality);
  const ChartRegion& price = L_.regions.front();
  int priceDec = L_.priceDecimals;
  // Axes and frames.
  for (const ChartRegion& r : L_.regions) {
    // A stroke of width 1 at half-pixel positions, with 1 taken off the size, covers exactly the
    // outermost pixels of the plot.
    g.drawRectangle(Pen(pal_.separator, 1),
                    RectF(float(r.plot.left) + 0.5f, float(r.plot.top) + 0.5f,
                          float(r.plot.right - r.plot.left - 1), float(r.plot.bottom - r.plot.top - 1)));
    grid(g, r, 0, true);
  }
  dateGrid(g, true);

  Font tf = titleFont(), lf = legendFont();
  StringFormat nearCentre(StringAlignment::Near, StringAlignment::Center);
  int32_t n = chart_.barCount();
  // The text runs from left to right, with each piece placed by the measured right edge of the one
  // before, so a long title pushes the prices along.
  std::string title = opt_.title.empty() ? chart_.symbol() : opt_.title;
  std::string tfl = timeframeLabel(chart_.time());
  if (!tfl.empty()) title += "  \xC2\xB7  " + tfl;
  RectF box;
  g.measureString(title, tf, PointF(float(kLeftMargin + 4), kTopBand / 2.0f), nearCentre, &box);
  g.drawString(title, tf, PointF(float(kLeftMargin + 4), kTopBand / 2.0f), nearCentre, SolidBrush(pal_.text));
  float x = box.right() + 18;
  if (n > 0 && L_.lastBar >= L_.firstBar) {
    const int32_t b = L_.lastBar;  // the newest bar in view, as its values in the legends
    const float o = chart_.open()[b], h = chart_.high()[b], l = chart_.low()[b], c = chart_.close()[b];
    bool up = c >= o;
    const char* labels[] = {"O", "H", "L", "C"};
    const float vals[] = {o, h, l, c};
    for (int k = 0; k < 4; ++k) {
      g.measureString(labels[k], lf, PointF(x, kTopBand / 2.0f), nearCentre, &box);
      g.drawString(labels[k], lf, PointF(x, kTopBand / 2.0f), nearCentre, SolidBrush(pal_.mutedText));
      x = box.right() + 3;
      std::string v = fmtValue(vals[k], priceDec);
      g.measureString(v, lf, PointF(x, kTopBand / 2.0f), nearCentre, &box);
      g.drawString(v, lf, PointF(x, kTopBand / 2.0f), nearCentre,
                   SolidBrush(up ? pal_.upCandle : pal_.downCandle));
      x = box.right() + 10;
    }
    std::string when = formatDateTime(chart_.time()[b], (chart_.time()[b] % qelsdk::kMicrosPerDay) != 0);
    g.drawString(when, lf, PointF(x + 6, kTopBand / 2.0f), nearCentre, SolidBrush(pal_.mutedText));
  }
  char info[96];
  int32_t shown = L_.lastBar >= L_.firstBar ? L_.lastBar - L_.firstBar + 1 : 0;
  std::snprintf(info, sizeof info, "%d of %d bars", shown, n);
  g.drawString(info, lf, PointF(float(L_.width - 8), kTopBand / 2.0f),
               StringFormat(StringAlignment::Far, StringAlignment::Center), SolidBrush(pal_.mutedText));

  // Region-0 studies listed under each other at the top left of the price graph; the others at
  // the top left of their own regions.
  float ly = float(price.plot.top + 4);
  // Must pair studies with regions just as background does, or legends would name the wrong graph.
  size_t own = 1;
  for (const auto& sp : chart_.studies()) {
    const StudyInstance& s = *sp;
    if (s.sc().graphRegion >= 1) {
      if (own < L_.regions.size()) {
        const ChartRegion& r = L_.regions[own++];
        legend(g, r, s, float(r.plot.left + 6), float(r.plot.top + 3));
      }
    } else {
      legend(g, price, s, float(price.plot.left + 6), ly);
      // Moves down for each study on the price graph so their legends stack instead of
      // overlapping.
      ly += g.fontHeight(lf) + 2;
    }
  }
  if (n == 0) {
    g.drawString("no bars", tf, PointF((price.plot.left + price.plot.right) / 2.0f,
                                       (price.plot.top + price.plot.bottom) / 2.0f),
                 StringFormat(StringAlignment::Center, StringAlignment::Center), SolidBrush(pal_.mutedText));
  }

  // The newest close, marked on the price axis.
  if (n > 0 && L_.lastBar == n - 1) {
    // Only when the newest bar is in view: a price line from a bar outside an older view would
    // mislead. A close outside the price range is not marked either.
    float c = chart_.close()[n - 1];
    bool up = c >= chart_.open()[n - 1];
    int y = price.yOf(c);
    if (y >= price.plot.top && y <= price.plot.bottom) {
      ARGB colour = up ? pal_.upCandle : pal_.downCandle;
      g.drawLine(Pen(qelgfx::withAlpha(colour, 0xA0), 1, DashStyle::Dot), float(price.plot.left),
                 y + 0.5f, float(price.plot.right), y + 0.5f);
      std::string v = fmtValue(c, priceDec);
      float fh = g.fontHeight(axisFont());
      // Drawn after the axis numbers, so the filled tag covers a grid label at the same height
      // instead of mixing with it.
      g.fillRectangle(SolidBrush(colour), RectF(float(price.plot.right + 1), y - fh / 2 - 2,
                                                float(kRightAxis - 3), fh + 4));
      g.drawString(v, axisFont(), PointF(float(price.plot.right + 8), float(y)), nearCentre,
                   SolidBrush(pal_.lastPriceText));
    }
  }
  g.flush();
}

}  // namespace

// ---------------------------------------------------------------- public

ChartPalette paletteOf(ChartTheme theme) {
  // The colours fill ChartPalette by position, so both lists must keep the same order as its
  // fields.
  if (theme == ChartTheme::Light)
    return {0xFFF4F5F8u, 0xFFFFFFFFu, 0xFFE6E8EEu, 0xFFC3C7D1u, 0xFF1B1F2Au, 0xFF5D6373u,
            0xFF089981u, 0xFFE0413Cu, 0xFF089981u, 0xFFE0413Cu, 0xFFFFFFFFu};
  return {0xFF0E1118u, 0xFF141823u, 0xFF232835u, 0xFF3A4152u, 0xFFD7DAE0u, 0xFF8A90A0u,
          0xFF26A69Au, 0xFFEF5350u, 0xFF26A69Au, 0xFFEF5350u, 0xFFFFFFFFu};
}

int32_t ChartRegion::yOf(double value) const {
  double h = plot.bottom - plot.top;
  double span = maxValue - minValue;
  // Without a usable value or range the result is a row far outside the image, which clipping or
  // range checks then drop. NaN compares false and so goes above the top.
  if (!std::isfinite(value) || !(span > 0)) return value < minValue ? 10000000 : -10000000;
  double y = plot.top + (maxValue - value) / span * h;
  // Far-off values stay far off without overflowing the pixel type.
  return int32_t(std::floor(std::clamp(y, -10000000.0, 10000000.0)));
}

// Centre of the bar's slot: with plotLeft 6, firstBar 100 and a spacing of 8, bar 100 is at 6 + 4
// = 10 and bar 101 at 18. Bars outside the view are valid input and give positions outside the
// plot.
int32_t ChartLayout::xOfBar(int32_t bar) const {
  double x = plotLeft + (double(bar) - firstBar + 0.5) * barSpacing;
  return int32_t(std::floor(std::clamp(x, -10000000.0, 10000000.0)));
}

// Takes 70 % of the spacing: 12 px gives 8, made odd as 7. A width of 2 is kept, and very tight
// spacing still gets 1 px.
int ChartLayout::candleWidth() const {
  int w = int(barSpacing * 0.7);
  if (w > 2 && w % 2 == 0) --w;  // odd, so the wick sits in the middle
  return std::max(1, w);
}

// Checks the options, then works out the bars in view, the regions and the scales. On a bad option
// it returns false with the reason in error and leaves L untouched. A chart without bars is
// accepted and gets an empty view with lastBar below firstBar.
bool layoutChart(const Chart& chart, const ChartRenderOptions& opt, ChartLayout& L, std::string& error) {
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
  // -1 stands for "not given", the same value barRangeOfDates leaves for an open end. On an empty
  // chart it is the only one accepted.
  for (const auto& [name, bar] : {std::pair{"first", opt.firstBar}, std::pair{"last", opt.lastBar}})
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
  if (opt.firstBar >= 0 && opt.lastBar >= 0) {
    L.firstBar = opt.firstBar;
    L.lastBar = opt.lastBar;
  } else if (opt.firstBar >= 0) {
    L.firstBar = opt.firstBar;
    // A first bar with a count runs forward from it: first 10 and 50 bars end at 59, or at the
    // newest bar if that comes sooner. The sum is done in 64 bits because both numbers may be
    // large.
    L.lastBar = opt.lastBars == 0 ? n - 1 : int32_t(std::min<int64_t>(n - 1, int64_t(opt.firstBar) + opt.lastBars - 1));
  } else if (opt.lastBar >= 0) {
    L.lastBar = opt.lastBar;
    // The count runs backwards here: last bar 99 with 50 bars starts at 50, and never before bar
    // 0.
    L.firstBar = opt.lastBars == 0 ? 0 : int32_t(std::max<int64_t>(0, int64_t(opt.lastBar) - opt.lastBars + 1));
  } else {
    // With neither end given the newest bars are shown; asking for more than there are shows all
    // of them.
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

  // Collects the studies that get a region of their own, in chart order, which is the order the
  // Painter relies on.
  std::vector<const StudyInstance*> own;
  for (const auto& s : chart.studies())
    if (s->sc().graphRegion >= 1) own.push_back(s.get());

  int avail = opt.height - kTopBand - kBottomBand;
  int k = int(own.size());
  int sub = 0;
  if (k > 0) {
    // Each study region gets a fifth of the height until together they would pass 55 %, which they
    // then share. Of 644 px, one study takes 128 - 6 = 122 and leaves the price graph 516; three
    // take 118 - 6 = 112 each and leave 290.
    sub = int(std::min(avail * 0.2, (avail * 0.55) / k)) - kRegionGap;
    sub = std::max(sub, 24);
  }
  int mainH = avail - k * (sub + kRegionGap);
  if (mainH < 60) {  // too many regions for the height: share it evenly
    // The price graph counts as two shares. At height 200 with three studies, 144 px are left: 144
    // / 5 - 6 = 22 for each study, and 60 for the price graph.
    sub = std::max(10, avail / (k + 2) - kRegionGap);
    mainH = avail - k * (sub + kRegionGap);
  }
  int left = kLeftMargin, right = opt.width - kRightAxis;
  ChartRegion price;
  price.plot = {left, kTopBand, right, kTopBand + mainH};
  // Starting from an inverted infinite range, the first finite price sets both ends, and padRange
  // can tell when there was none.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int32_t b = L.firstBar; b <= L.lastBar; ++b) {
    float l = chart.low()[b], h = chart.high()[b];
    if (std::isfinite(l)) lo = std::min(lo, double(l));
    if (std::isfinite(h)) hi = std::max(hi, double(h));
  }
  // Studies drawn over the prices widen the price scale only if they ask to; one with values far
  // from the prices would otherwise flatten the candles.
  for (const auto& s : chart.studies())
    if (s->sc().graphRegion < 1 && s->sc().includeInScale != 0)
      rangeOf(*s, std::max(L.firstBar, 0), L.lastBar, lo, hi);
  padRange(lo, hi, 0.06);
  price.minValue = lo;
  price.maxValue = hi;
  L.regions.push_back(price);

  int y = price.plot.bottom + kRegionGap;
  for (const StudyInstance* s : own) {
    ChartRegion r;
    r.study = s;
    r.plot = {left, y, right, y + sub};
    double a = std::numeric_limits<double>::infinity(), z = -a;
    // Studies in their own region are scaled from their own values in view, without asking
    // includeInScale.
    rangeOf(*s, std::max(L.firstBar, 0), L.lastBar, a, z);
    padRange(a, z, 0.08);
    r.minValue = a;
    r.maxValue = z;
    L.regions.push_back(r);
    y += sub + kRegionGap;
  }
  // Starts from the tick size and goes up if the prices in view need more places, so a tick that
  // is too coarse doesn't hide digits.
  L.priceDecimals = decimalsForTick(chart.tickSize());
  if (shown > 0) {
    const size_t k = size_t(L.firstBar);
    for (const std::vector<float>* v : {&chart.open(), &chart.high(), &chart.low(), &chart.close()})
      L.priceDecimals = std::max(L.priceDecimals, decimalsOfPrices(v->data() + k, size_t(shown)));
  }
  const double plotW = right - left;
  const int slots = std::max(shown, 1);
  L.plotLeft = left;
  // Padding counts as empty slots: 910 px for 80 bars and 11 padding bars makes 10 px a bar. The
  // minimum of one slot avoids dividing by zero on an empty chart.
  L.barSpacing = plotW / (slots + padBars);
  // Keep the pixel room too, as long as the bars keep half the width.
  const double pixelPad = std::min(double(padPixels), plotW / 2);
  // The two paddings are not added up; the larger wins. In that example the bars take 800 px, so
  // 150 px of pixel padding leaves 760 and narrows the spacing to 9.5.
  if (slots * L.barSpacing > plotW - pixelPad) L.barSpacing = (plotW - pixelPad) / slots;
  return true;
}

// Lays the chart out and paints it on a context the caller owns. The layout is checked before the
// first stroke, so bad options leave the context undrawn; layoutOut may be null and is filled only
// on success.
bool renderChartTo(const Chart& chart, const ChartRenderOptions& options, qelgfx::DeviceContext* dc,
                   ChartLayout* layoutOut, std::string& error) {
  if (dc == nullptr || !dc->isLive()) {
    error = "no device context to draw on";
    return false;
  }
  ChartLayout L;
  if (!layoutChart(chart, options, L, error)) return false;
  Painter painter(chart, options, L, dc);
  painter.background();

  // Every study's own drawing, with region 0's conversions.
  PaintGeometry geo;
  geo.rect = L.regions.front().plot;
  const ChartRegion price = L.regions.front();
  // The conversions carry their own copies of the layout and region, so they don't depend on the
  // locals of this function.
  geo.barToX = [L](int32_t bar) { return L.xOfBar(bar); };
  geo.priceToY = [price](float p) { return price.yOf(p); };
  for (const auto& s : chart.studies())
    if (s->sc().drawCallback != nullptr) s->paint(nullptr, dc, geo);

  painter.foreground();
  if (layoutOut) *layoutOut = L;
  return true;
}

// Turns a date range into bar indices for ChartRenderOptions. An empty from or to leaves its index
// at -1, meaning open on that side. The times must be in ascending order, as both ends are found
// by binary search.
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
    // A date without a time means midnight, so the end is moved to the last microsecond of that
    // day; otherwise --to would leave out that day's intraday bars.
    if (!hasTime) hi += qelsdk::kMicrosPerDay - 1;  // the whole day
  }
  if (lo > hi) {
    error = "--from " + from + " comes after --to " + to;
    return false;
  }
  // Bars are oldest first: the first at or after `lo`, the last at or before `hi`.
  const auto a = std::lower_bound(times.begin(), times.end(), lo);
  const auto z = std::upper_bound(times.begin(), times.end(), hi);
  // Both searches met, so no bar lies between the limits, for example when the range falls on a
  // weekend. The message gives the span of the file to help pick another range.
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
  // upper_bound points one past the last match, hence the - 1.
  if (!to.empty()) lastBar = int32_t(z - times.begin()) - 1;
  return true;
}

// Writes the image to a temporary path and renames it at the end. On each early return the
// AtomicFile's destructor clears up what was written so far.
bool renderChart(const Chart& chart, const ChartRenderOptions& options, const std::string& outPath,
                 std::string& error) {
  qelgfx::SurfaceFormat format;
  if (!qelgfx::surfaceFormatForPath(outPath, format)) {
    error = "cannot tell the image format of " + outPath + ": use a .png or .svg file name";
    return false;
  }
  ChartLayout probe;
  // This layout is thrown away; it only reports bad options before any output is started.
  // renderChartTo works it out again from the same options.
  if (!layoutChart(chart, options, probe, error)) return false;
  AtomicFile file(outPath);
  if (!file.ok()) {
    error = file.error();
    return false;
  }
  // Messages name the file the user asked for, not the temporary one.
  auto failed = [&]() {
    // Replaces the first mention of the temporary path in error. Always returning false lets the
    // steps below leave with a single return statement.
    const auto at = error.find(file.tempPath());
    if (at != std::string::npos) error.replace(at, file.tempPath().size(), outPath);
    return false;
  };
  {
    // The surface lives only in this inner block, so it is destroyed before commit renames the
    // file it was writing to.
    auto surface =
        qelgfx::Surface::create(format, options.width, options.height, file.tempPath(), error);
    if (!surface) return failed();
    if (!renderChartTo(chart, options, surface->deviceContext(), nullptr, error)) return failed();
    if (!surface->save(error)) return failed();
  }
  return file.commit(error);
}

// Rounds a step up to 1, 2, 2.5, 5 or 10 times a power of ten: 1.63 gives 2, 230 gives 250 and
// 0.23 gives 0.25. Zero, negative and non-finite input gives 1, so callers get a positive step.
double niceStep(double rough) {
  if (!(rough > 0) || !std::isfinite(rough)) return 1;
  double p = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * p >= rough * (1 - 1e-12)) return m * p;
  return 10 * p;
}

// Finds the fewest decimals, up to 8, that write the step exactly: 0.25 is not whole at 0 or 1
// places but is 25 at 2. The comparison allows a small error because decimal fractions are rarely
// exact in binary.
int decimalsForStep(double step) {
  for (int d = 0; d <= 8; ++d) {
    double scaled = step * std::pow(10.0, d);
    if (std::fabs(scaled - std::nearbyint(scaled)) < 1e-6 * std::max(1.0, scaled)) return d;
  }
  return 8;
}

int decimalsForTick(float tickSize) {
  // A tick size that is missing or unusable falls back to two decimals.
  if (!(tickSize > 0) || !std::isfinite(tickSize)) return 2;
  // The float form of a tick such as 0.01 is a hair off; read it to 8 decimals first.
  double t = std::nearbyint(double(tickSize) * 1e8) / 1e8;
  // Ticks too small for 8 decimals round to zero above and get the full 8, since a step of zero
  // would otherwise count as needing none.
  return t > 0 ? decimalsForStep(t) : 8;
}

// Finds how many decimals, at most 6, the prices need to show without loss. The result only grows
// from price to price, so each search starts at the best so far and the scan stops early at 6.
int decimalsOfPrices(const float* prices, std::size_t n) {
  int best = 0;
  for (std::size_t i = 0; i < n && best < 6; ++i) {
    double p = prices[i];
    if (!std::isfinite(p)) continue;
    // A float holds about 7 significant digits; closer than that counts as exact.
    double tol = std::max(std::fabs(p), 1e-6) * 2e-7;
    // For 101.25 the tolerance is about 0.00002: it is 0.25 off a whole number, 0.05 off one
    // decimal, and exact at two, so the answer is 2. The test on 6 ends the search for prices that
    // never fit.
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

// Names the bar size from the typical gap between bars, or returns an empty string when fewer than
// two different times exist.
std::string timeframeLabel(const std::vector<int64_t>& times) {
  if (times.size() < 2) return "";
  std::vector<int64_t> d;
  // Up to 2000 gaps are enough for a typical value; repeated or backward times are left out.
  for (size_t i = 1; i < times.size() && d.size() < 2000; ++i)
    if (times[i] > times[i - 1]) d.push_back(times[i] - times[i - 1]);
  if (d.empty()) return "";
  // The median ignores a few long breaks: gaps of 1, 1, 1, 1 and 3 days still give 1 day, where a
  // mean would not.
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  int64_t s = d[d.size() / 2] / qelsdk::kMicrosPerSecond;
  // Daily bars skip weekends and holidays; the typical gap is still one day.
  if (s >= 86400 && s < 4 * 86400) return "1D";
  if (s >= 5 * 86400 && s <= 8 * 86400) return "1W";
  if (s >= 28 * 86400 && s <= 31 * 86400) return "1M";
  char buf[32];
  // The largest unit that divides evenly is used: 14400 seconds give "4H", 5400 give "90m" and 45
  // give "45s".
  if (s % 3600 == 0) std::snprintf(buf, sizeof buf, "%lldH", static_cast<long long>(s / 3600));
  else if (s % 60 == 0) std::snprintf(buf, sizeof buf, "%lldm", static_cast<long long>(s / 60));
  else std::snprintf(buf, sizeof buf, "%llds", static_cast<long long>(s));
  return buf;
}

}  // namespace qelhost
