#pragma once
// The chart renderer: draws a host chart (price bars as candles in region 0, each study of its
// own region below, every study's output lines in their draw styles) and then runs each study's
// drawing callback with region 0's coordinate conversions, into a PNG or SVG file or onto any
// device context of the drawing layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/qelGraphics.h"
#include "host/runtime/qelHost.h"

namespace qelhost {

enum class ChartTheme { Dark, Light };

struct ChartRenderOptions {
  int width = 1400;       // pixels
  int height = 800;
  int lastBars = 150;     // bars in view, ending at the newest; 0 = all of them
  // A view that starts or ends elsewhere (bar indexes, -1 = not set). Both set: exactly those
  // bars, lastBars unused. One set: lastBars bars from firstBar or up to lastBar (0 = up to the
  // newest or from the oldest). A view that ends before the newest bar has no right padding: the
  // later bars lie off to the right, as on a chart scrolled back.
  int32_t firstBar = -1;
  int32_t lastBar = -1;
  // Room right of the newest bar, where zone lines and their labels reach: this many empty bar
  // slots, and at least this many pixels.
  int rightPadBars = 12;
  int rightPadPixels = 150;
  // Light by default: the studies' default colours are chosen for a light chart background.
  // Dark also wants the studies' colours set for it first (applyTheme).
  ChartTheme theme = ChartTheme::Light;
  std::string title;      // "" = the chart's symbol
  std::string subtitle;   // after the symbol and timeframe, e.g. what pattern the picture is of
  // A view framed around the bars from frameStart to frameEnd (both set, file bars): some bars
  // before and after them, and as many more after as the studies' drawings need to end inside
  // the view. Overrides firstBar, lastBar and lastBars.
  int32_t frameStart = -1, frameEnd = -1;
  // A picture of one pattern: its list (0 = none) and ID, and the others drawn faint without
  // their labels (1) or left out (2).
  int32_t selectedList = 0;
  double selectedId = 0;
  int32_t othersStyle = 1;
};

// What the studies' drawings need of the layout, found by a trial paint: the prices the price
// scale must hold, room in pixels above and below them, and the texts right of the newest bar.
struct ChartFit {
  double lo = 0, hi = -1;            // lo > hi: nothing to add
  float padTop = 0, padBottom = 0;   // at least this many pixels beyond lo and hi
  struct Reach {
    double bars = 0;   // where the text starts, in bar slots after the last bar in view
    float width = 0;   // its width in pixels
  };
  std::vector<Reach> reach;
};

// Colours of a theme, 0xAARRGGBB.
struct ChartPalette {
  qelgfx::ARGB background, panel, grid, separator, text, mutedText, upCandle, downCandle,
      upWick, downWick, lastPriceText;
};
ChartPalette paletteOf(ChartTheme theme);

// Where everything goes on the image. Region 0 is the price graph; the others belong, in order,
// to the chart's studies that draw in a region of their own.
struct ChartRegion {
  QelRect plot{0, 0, 0, 0};          // the area the values are drawn in
  double minValue = 0, maxValue = 1;  // value range of the plot's height
  QelRect band{0, 0, 0, 0};          // the legend strip above the plot
  const StudyInstance* study = nullptr;  // null for region 0
  int32_t yOf(double value) const;
  double valueOfY(double y) const;
};

struct ChartLayout {
  int width = 0, height = 0;
  int32_t firstBar = 0, lastBar = -1;  // bars in view (lastBar < firstBar: none)
  double barSpacing = 1;               // pixels from one bar to the next
  double plotLeft = 0;                 // x of the left edge of the first bar's slot
  int priceDecimals = 2;               // decimals prices are shown with
  std::vector<ChartRegion> regions;    // [0] = price graph
  int32_t xOfBar(int32_t bar) const;
  // Body width of a candle in pixels.
  int candleWidth() const;
};

// Works out the layout for this chart and these options (and what the studies' drawings need,
// when known); false with `error` set when the options are out of range.
bool layoutChart(const Chart& chart, const ChartRenderOptions& options, ChartLayout& layout,
                 std::string& error, const ChartFit* fit = nullptr);

// Sets the studies' colour inputs and line colours for a theme, as a user would on a chart of
// that background; Light leaves the studies' own defaults. Call before calculating.
void applyTheme(Chart& chart, ChartTheme theme);

// Draws the chart onto `dc` (of options.width x options.height pixels) and runs the studies'
// drawing callbacks on it. `layout` (optional) receives the layout used.
bool renderChartTo(const Chart& chart, const ChartRenderOptions& options, qelgfx::DeviceContext* dc,
                   ChartLayout* layout, std::string& error);

// The bars from `from` to `to` (either may be "" for an open end), each a date or date-time as
// in price files; a date alone as `to` takes in that whole day. Sets firstBar and lastBar (-1
// for an open end); false with `error` set for a malformed date, a range that runs backwards or
// one that holds none of the bars.
bool barRangeOfDates(const std::vector<int64_t>& times, const std::string& from, const std::string& to,
                     int32_t& firstBar, int32_t& lastBar, std::string& error);

// Renders the chart into `outPath`, a .png or .svg file; false with `error` set on failure.
bool renderChart(const Chart& chart, const ChartRenderOptions& options, const std::string& outPath,
                 std::string& error);

// Axis helpers, exposed for tests.
// A step of 1, 2, 2.5 or 5 times a power of ten, the smallest not below `rough`.
double niceStep(double rough);
// Decimals that show every multiple of `step` exactly (0 to 8).
int decimalsForStep(double step);
// Decimals of the symbol's price increment (0 to 8).
int decimalsForTick(float tickSize);
// Decimals that show these single-precision prices as written (the fewest, 0 to 6).
int decimalsOfPrices(const float* prices, std::size_t n);
// The instrument's price step: the smallest step between the prices seen, read as a round
// decimal step (0.01, 0.25, 0.00001); 0.01 when it cannot be told.
float priceStepOf(const std::vector<Bar>& bars);
// A date label under the time axis at `bar`.
struct TimeTick {
  int32_t bar = 0;
  std::string label;
};
// Labels for the bars first to last, `spacing` pixels apart: the finest calendar step (minutes,
// hours, days, weeks, months, years) whose labels fit; the year wherever it changes. Bars
// always increase.
std::vector<TimeTick> timeAxisTicks(const std::vector<int64_t>& times, int32_t first, int32_t last,
                                    double spacing);
// Bars from first + 1 to last that follow a gap in time of more than 5 times the usual spacing.
std::vector<int32_t> timeGaps(const std::vector<int64_t>& times, int32_t first, int32_t last);
// "1D", "4H", "15m", … from the bars' typical spacing; "" when it cannot be told.
std::string timeframeLabel(const std::vector<int64_t>& times);

}  // namespace qelhost
