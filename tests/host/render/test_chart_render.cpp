// The chart renderer: layout of the bars in view, candle pixels on real data, study regions,
// the draw styles of output lines, and the drawing callback's region-0 conversions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "platform/qelGfxCairo.h"
#include "platform/qelGfxRecording.h"
#include "host/runtime/qelHost.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "tests/support/testdata.h"

using namespace qelhost;
using qelgfx::ARGB;
using qelgfx::OpKind;
namespace fs = std::filesystem;

namespace {

// Renders charts from data files into in-memory surfaces or a recording device context, then
// checks layout, pixels and recorded draw operations. Expected positions are taken from the
// ChartLayout that the checked chart fills in, through xOfBar and yOf, so the tests hold the
// drawing to the layout instead of to fixed pixel numbers. Tests with studies load a plugin
// library, add the studies, run calculateAll and only then render. The helpers report trouble with
// non-fatal checks, so callers that need a plugin assert it themselves.
struct Fixture {
  // Must stay declared before chart: members are built in declaration order, and chart's
  // constructor reads series.symbol.
  BarSeries series;
  Chart chart;
  explicit Fixture(const std::string& file)
      : series(readBarsCsv(qeltest::dataFile(file))), chart(series.symbol) {
    chart.setBars(series.bars);
  }
};

// A failed load is recorded but does not stop the test, and the null pointer is returned, so
// callers follow up with ASSERT_TRUE before adding studies.
std::shared_ptr<Plugin> testPlugin() {
  std::string error;
  auto p = Plugin::load(std::string(QEL_BIN_DIR) + "/libqeltestplugin.so", error);
  EXPECT_TRUE(p) << error;
  return p;
}

// L is filled by the same render that paints the surface, so a pixel looked up through L belongs
// to this picture and not to a second layout run.
std::unique_ptr<qelgfx::CairoSurface> renderPng(const Chart& chart, const ChartRenderOptions& o,
                                                ChartLayout& L) {
  std::string error;
  auto s = qelgfx::CairoSurface::create(qelgfx::SurfaceFormat::Png, o.width, o.height, "", error);
  EXPECT_TRUE(s) << error;
  EXPECT_TRUE(renderChartTo(chart, o, s->deviceContext(), &L, error)) << error;
  return s;
}

// The process id in the directory name keeps test processes running side by side out of each
// other's files. Only the directory is created here, not the file.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("qel_chart_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

}  // namespace

TEST(ChartAxis, StepsDecimalsAndTimeframes) {
  // A rough step is rounded up, never down, to 1, 2, 2.5, 5 or 10 times a power of ten: 2.2 gives
  // 2.5, 3 gives 5, and 420 gives 500.
  struct StepCase {
    double rough, step;
  } steps[] = {{0.7, 1}, {1, 1}, {1.3, 2}, {2.2, 2.5}, {3, 5}, {7, 10}, {0.00037, 0.0005}, {420, 500}};
  for (const auto& c : steps) EXPECT_DOUBLE_EQ(niceStep(c.rough), c.step) << c.rough;
  EXPECT_EQ(decimalsForStep(0.0005), 4);
  EXPECT_EQ(decimalsForStep(2.5), 1);
  EXPECT_EQ(decimalsForStep(500), 0);
  // A float such as 0.01f is not exactly 0.01, so the count has to tolerate the rounding error. A
  // tick of zero falls back to 2 decimals.
  EXPECT_EQ(decimalsForTick(0.01f), 2);
  EXPECT_EQ(decimalsForTick(0.00001f), 5);
  EXPECT_EQ(decimalsForTick(0.25f), 2);
  EXPECT_EQ(decimalsForTick(0.0f), 2);
  // The price needing the most decimals decides for the whole set: 1.18725 asks for 5 although 1.2
  // needs only 1.
  const float eur[] = {1.18725f, 1.1873f, 1.2f}, spx[] = {3426.96f, 3453.6f}, whole[] = {100, 2500};
  EXPECT_EQ(decimalsOfPrices(eur, 3), 5);
  EXPECT_EQ(decimalsOfPrices(spx, 2), 2);
  EXPECT_EQ(decimalsOfPrices(whole, 2), 0);
  const int64_t h = 3600LL * qelsdk::kMicrosPerSecond;
  EXPECT_EQ(timeframeLabel({0, h, 2 * h, 3 * h}), "1H");
  EXPECT_EQ(timeframeLabel({0, 4 * h, 8 * h, 12 * h}), "4H");
  // Times are in microseconds, so 60000000 is 60 seconds.
  EXPECT_EQ(timeframeLabel({0, 60000000, 120000000}), "1m");
  // Daily bars with a weekend gap are still daily.
  const int64_t d = qelsdk::kMicrosPerDay;
  // The steps here are 1, 1, 3 and 1 days. Their average of 1.5 days would give the wrong label,
  // so the gap must not weigh in.
  EXPECT_EQ(timeframeLabel({0, d, 2 * d, 5 * d, 6 * d}), "1D");
  // One bar has no distance to a neighbour, so there is no timeframe to name.
  EXPECT_EQ(timeframeLabel({0}), "");
}

TEST(ChartLayoutTest, ShowsTheLastBarsAtAReadableWidth) {
  Fixture f("aapl_daily_2013.csv");
  const int32_t n = f.chart.barCount();
  // Zero asks for all bars, and a count larger than the file is cut down to what exists, so both
  // start at bar 0.
  struct Case {
    int lastBars;
    int32_t first;
  } cases[] = {{150, n - 150}, {50, n - 50}, {0, 0}, {100000, 0}};
  for (const Case& c : cases) {
    ChartRenderOptions o;
    o.lastBars = c.lastBars;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(layoutChart(f.chart, o, L, error)) << error;
    EXPECT_EQ(L.firstBar, c.first);
    EXPECT_EQ(L.lastBar, n - 1);
    const ChartRegion& price = L.regions.at(0);
    int32_t shown = n - c.first;
    // Room for zone lines right of the newest bar: the padding bars, and the padding pixels.
    double plotW = price.plot.right - price.plot.left;
    // The smaller spacing wins so that both paddings are kept. In a 1000-pixel plot with 12
    // padding bars and 100 padding pixels, 38 bars give min(20, 23.7) = 20, where the bars decide.
    // With 488 bars it is min(2, 1.84) = 1.84, where the pixels decide because 12 thin slots would
    // leave too little room.
    EXPECT_NEAR(L.barSpacing, std::min(plotW / (shown + o.rightPadBars), (plotW - o.rightPadPixels) / shown), 1e-9);
    EXPECT_GE(L.xOfBar(L.firstBar), price.plot.left);
    EXPECT_LE(L.xOfBar(L.lastBar), price.plot.right - o.rightPadBars * L.barSpacing);
    EXPECT_LE(L.xOfBar(L.lastBar), price.plot.right - o.rightPadPixels);
    EXPECT_LT(L.xOfBar(L.firstBar - 1), price.plot.left);  // bars before the view lie left of it
    // Every bar in view fits between the top and bottom of the price graph.
    for (int32_t b = L.firstBar; b <= L.lastBar; ++b) {
      // Pixel y grows downwards, so a high inside the plot has a larger y than the top edge. The
      // comparisons are strict: a bar may not touch either edge.
      EXPECT_GT(price.yOf(f.chart.high()[b]), price.plot.top);
      EXPECT_LT(price.yOf(f.chart.low()[b]), price.plot.bottom);
    }
  }
  // The defaults give candles a trader can read.
  ChartLayout L;
  std::string error;
  ASSERT_TRUE(layoutChart(f.chart, ChartRenderOptions(), L, error));
  EXPECT_EQ(L.lastBar - L.firstBar + 1, 150);
  EXPECT_GE(L.candleWidth(), 5);
}

TEST(ChartLayoutTest, AbsurdOptionsAreRefused) {
  Fixture f("aapl_daily_2013.csv");
  // Each row spoils a single option, so the fragment in says shows that the refusal came from the
  // check meant for it.
  struct Case {
    int w, h, last, pad;
    const char* says;
  } cases[] = {{0, 800, 150, 12, "out of range"},     {1400, 100000, 150, 12, "out of range"},
               {-5, 800, 150, 12, "out of range"},    {1400, 800, -1, 12, "bars to show"},
               {1400, 800, 150, -3, "right padding"}};
  for (const Case& c : cases) {
    ChartRenderOptions o;
    o.width = c.w, o.height = c.h, o.lastBars = c.last, o.rightPadBars = c.pad;
    ChartLayout L;
    std::string error;
    EXPECT_FALSE(layoutChart(f.chart, o, L, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // Rendering to a file has to refuse the same options as the bare layout, with no way round the
    // check.
    EXPECT_FALSE(renderChart(f.chart, o, scratch("bad.png").string(), error));
  }
  std::string error;
  // The options are valid here, so only the file extension can cause the refusal.
  EXPECT_FALSE(renderChart(f.chart, ChartRenderOptions(), "chart.gif", error));
  EXPECT_NE(error.find(".png or .svg"), std::string::npos);
}

TEST(ChartRender, CandlesShowTheirDirectionColours) {
  for (ChartTheme theme : {ChartTheme::Dark, ChartTheme::Light}) {
    Fixture f("aapl_daily_2013.csv");
    ChartRenderOptions o;
    o.theme = theme;
    ChartLayout L;
    auto s = renderPng(f.chart, o, L);
    ChartPalette pal = paletteOf(theme);
    const ChartRegion& price = L.regions.at(0);
    int checked = 0;
    for (int32_t b = L.firstBar; b <= L.lastBar; ++b) {
      float op = f.chart.open()[b], cl = f.chart.close()[b];
      // The higher price has the smaller y, hence the max of open and close for the top of the
      // body.
      int yTop = price.yOf(std::max(op, cl)), yBot = price.yOf(std::min(op, cl));
      // Low bodies are skipped so that the sampled middle row lies clear of the body's upper and
      // lower edges. This also drops bars with equal open and close.
      if (yBot - yTop < 4) continue;
      ARGB want = cl >= op ? pal.upCandle : pal.downCandle;
      int x = L.xOfBar(b);
      EXPECT_EQ(s->pixel(x, (yTop + yBot) / 2), want) << "bar " << b;
      // The centre column alone could be matched by a wick. Sampling half a candle width to the
      // left shows that the body is filled to its full width.
      EXPECT_EQ(s->pixel(x - L.candleWidth() / 2, (yTop + yBot) / 2), want) << "bar " << b;
      ++checked;
    }
    // Keeps the loop from passing by skipping nearly everything: more than 80 of the 150 bars
    // shown by default must have been tested.
    EXPECT_GT(checked, 80);
    // The slots right of the newest bar stay free for zone lines.
    int candlePixels = 0;
    // Starts a full candle width after the last bar's centre, which is past the right half of its
    // body. The 2-pixel insets keep the plot's edges out of the count.
    for (int x = L.xOfBar(L.lastBar) + L.candleWidth(); x < price.plot.right - 2; ++x)
      for (int y = price.plot.top + 2; y < price.plot.bottom - 2; ++y) {
        ARGB c = s->pixel(x, y);
        candlePixels += c == pal.upCandle || c == pal.downCandle;
      }
    EXPECT_EQ(candlePixels, 0);
  }
}

TEST(ChartRender, WritesPngAndSvgOfEveryDataFileWithEveryStudy) {
  std::string error;
  auto plugin = Plugin::load(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", error);
  ASSERT_TRUE(plugin) << error;
  for (const std::string& name : qeltest::allSeries()) {
    Fixture f(name);
    for (const char* fn : {"scsf_QELSetup", "scsf_KRISetup", "scsf_KRIArrowsSetup", "scsf_DornRSISetup",
                           "scsf_RSITolmSetup", "scsf_ZorvinSetup"})
      ASSERT_TRUE(f.chart.addStudy(plugin, fn, error)) << error;
    f.chart.calculateAll();
    for (const char* ext : {".png", ".svg"}) {
      fs::path out = scratch(f.series.symbol + ext);
      ASSERT_TRUE(renderChart(f.chart, ChartRenderOptions(), out.string(), error)) << error;
      // Existence alone would let a nearly empty file through, so a minimum size is asked for as
      // well.
      EXPECT_GT(fs::file_size(out), 5000u) << out;
    }
    ChartLayout L;
    ASSERT_TRUE(layoutChart(f.chart, ChartRenderOptions(), L, error));
    // Six studies were added but only three open a region of their own. The others draw in the
    // price region.
    EXPECT_EQ(L.regions.size(), 4u);  // price, KRI, Dorn RSI, RSI Tolm
    // Any message a study logged counts as a failure, so this run also proves that the studies
    // calculate without complaint on each series.
    for (const LogEntry& e : f.chart.log()) ADD_FAILURE() << name << ": " << e.study << ": " << e.text;
  }
  // scratch is called only to get at its directory; no file named x is ever written. A later call
  // creates the directory again.
  fs::remove_all(scratch("x").parent_path());
}

TEST(ChartRender, AnEmptyChartStillRenders) {
  Chart chart("EMPTY");
  ChartLayout L;
  auto s = renderPng(chart, ChartRenderOptions(), L);
  // The last bar is the bar count minus one, so it is -1 without bars, and a loop up to it from
  // bar 0 does not run.
  EXPECT_EQ(L.lastBar, -1);
  EXPECT_EQ(L.regions.size(), 1u);
}

TEST(ChartRender, OwnRegionStudiesStackBelowThePriceGraph) {
  Fixture f("aapl_daily_2013.csv");
  auto plugin = testPlugin();
  ASSERT_TRUE(plugin);
  std::string error;
  StudyInstance* a = f.chart.addStudy(plugin, "scsf_RecorderSetup", error);
  StudyInstance* b = f.chart.addStudy(plugin, "scsf_RecorderSetup", error);
  ASSERT_TRUE(a && b) << error;
  f.chart.calculateAll();
  // These settings change after calculateAll and nothing is recalculated, so the renderer has to
  // read them as they stand at drawing time.
  a->sc().subgraphs[0].primaryColour = qelRGB(255, 255, 0);
  a->sc().subgraphs[0].lineWidth = 3;
  a->sc().subgraphs[1].name.set("");  // only the close line
  ChartLayout L;
  auto s = renderPng(f.chart, ChartRenderOptions(), L);
  ASSERT_EQ(L.regions.size(), 3u);
  EXPECT_EQ(L.regions[1].study, a);
  EXPECT_EQ(L.regions[2].study, b);
  EXPECT_GT(L.regions[1].plot.top, L.regions[0].plot.bottom);
  EXPECT_GT(L.regions[2].plot.top, L.regions[1].plot.bottom);
  EXPECT_GT(L.regions[0].plot.bottom - L.regions[0].plot.top,
            2 * (L.regions[1].plot.bottom - L.regions[1].plot.top));
  // The close line is yellow where it crosses the middle bar of its region, and only there.
  const ChartRegion& r = L.regions[1];
  int32_t mid = (L.firstBar + L.lastBar) / 2;
  int x = L.xOfBar(mid);
  int y = r.yOf(f.chart.close()[mid]);
  // Uses thresholds instead of an exact match because smoothing blends a line's edge pixels with
  // the background.
  auto yellow = [](ARGB c) {
    return qelgfx::redOf(c) > 200 && qelgfx::greenOf(c) > 200 && qelgfx::blueOf(c) < 90;
  };
  bool found = false;
  for (int dy = -2; dy <= 2; ++dy) found = found || yellow(s->pixel(x, y + dy));
  EXPECT_TRUE(found);
  int yellowInPrice = 0;
  for (int yy = L.regions[0].plot.top; yy < L.regions[0].plot.bottom; ++yy)
    yellowInPrice += yellow(s->pixel(x, yy));
  EXPECT_EQ(yellowInPrice, 0);
}

TEST(ChartRender, DrawingCallbackGetsRegionZeroConversions) {
  Fixture f("aapl_daily_2013.csv");
  auto plugin = testPlugin();
  ASSERT_TRUE(plugin);
  std::string error;
  // Gives the chart a second region, so that a callback handed the wrong region's conversions
  // would log different numbers.
  StudyInstance* own = f.chart.addStudy(plugin, "scsf_RecorderSetup", error);
  StudyInstance* alerter = f.chart.addStudy(plugin, "scsf_AlertSetup", error);
  ASSERT_TRUE(own && alerter) << error;
  f.chart.calculateAll();
  qelgfx::RecordingDeviceContext dc;
  ChartLayout L;
  ASSERT_TRUE(renderChartTo(f.chart, ChartRenderOptions(), &dc, &L, error)) << error;
  const int32_t n = f.chart.barCount();
  const QelRect& r = L.regions[0].plot;
  char want[160];
  std::snprintf(want, sizeof want, "paint %d %d %d %d x=%d y=%d i=%d", r.left, r.top, r.right,
                r.bottom, L.xOfBar(n - 1), L.regions[0].yOf(f.chart.close()[n - 1]), n - 1);
  ASSERT_FALSE(alerter->log().empty());
  // The log's last entry is the one to compare, since drawing comes after all calculation.
  EXPECT_EQ(alerter->log().back().text, want);
}


// The recorder study serves only as a carrier: its subgraphs are overwritten with constant values,
// so each expected shape can be worked out by hand.
TEST(ChartRender, OutputLinesAreDrawnInTheirStyles) {
  Fixture f("aapl_daily_2013.csv");
  auto plugin = testPlugin();
  ASSERT_TRUE(plugin);
  std::string error;
  StudyInstance* st = f.chart.addStudy(plugin, "scsf_RecorderSetup", error);
  ASSERT_TRUE(st) << error;
  f.chart.calculateAll();
  QelStudyInterface& sc = st->sc();
  const int32_t n = f.chart.barCount();
  sc.firstDrawnIndex = n - 40;
  const int32_t f0 = n - 40;
  // Indexes both the table below and the study's subgraphs, so the rows must stay in this order.
  // Count gives the number of lines.
  enum { Top, Bottom, Up, Down, Dot, Dashed, Zero, HiddenZero, Coloured, Ignored, Count };
  // shapes() finds a line's drawing by exact colour, so each line needs its own, apart from the
  // two edges that share the band. Up and Down differ by one step of blue, which is enough.
  const struct {
    const char* name;
    int32_t style;
    QelColour colour;
    float value;
  } lines[Count] = {
      {"Top", qelsdk::kDrawFillTop, qelRGB(128, 128, 128), 70},
      {"Bottom", qelsdk::kDrawFillBottom, qelRGB(128, 128, 128), 30},
      {"Up", qelsdk::kDrawArrowUp, qelRGB(255, 0, 255), 0},
      {"Down", qelsdk::kDrawArrowDown, qelRGB(255, 0, 254), 0},
      {"Dot", qelsdk::kDrawDot, qelRGB(255, 165, 0), 0},
      {"Dashed", qelsdk::kDrawLine, qelRGB(1, 2, 3), 60},
      {"Zero", qelsdk::kDrawLine, qelRGB(4, 5, 6), 0},
      {"Hidden zero", qelsdk::kDrawLine, qelRGB(7, 8, 9), 0},
      {"Coloured", qelsdk::kDrawLine, qelRGB(0, 0, 255), 50},
      {"Ignored", qelsdk::kDrawIgnore, qelRGB(9, 9, 9), 55},
  };
  for (int k = 0; k < Count; ++k) {
    QelSubgraph& sg = sc.subgraphs[k];
    sg.name.set(lines[k].name);
    sg.drawStyle = lines[k].style;
    sg.primaryColour = lines[k].colour;
    sg.lineWidth = 2;
    sg.lineStyle = k == Dashed ? qelsdk::kLineDash : qelsdk::kLineSolid;
    sg.drawZeros = k == Zero;
    sg.secondaryColourUsed = k == Coloured;
  }
  f.chart.calculateAll();  // declared subgraphs get their per-bar arrays at the next call
  for (int k = 0; k < Count; ++k) {
    QelSubgraph& sg = sc.subgraphs[k];
    for (int32_t b = 0; b < n; ++b) {
      // Written after the last calculateAll, because another calculation could replace these
      // values before they are drawn.
      sg.values[b] = lines[k].value;
      sg.colours[b] = lines[k].colour;
    }
  }
  // These three lines are zero on all other bars and do not draw zeros, so each must yield exactly
  // one shape.
  sc.subgraphs[Up].values[n - 20] = 100;
  sc.subgraphs[Down].values[n - 19] = 110;
  sc.subgraphs[Dot].values[n - 18] = 20;
  // Of the 40 drawn bars, the first 15 (n - 40 to n - 26) stay blue and the last 25 turn green.
  for (int32_t b = n - 25; b < n; ++b) sc.subgraphs[Coloured].colours[b] = qelRGB(0, 255, 0);

  qelgfx::RecordingDeviceContext dc;
  ChartLayout L;
  ASSERT_TRUE(renderChartTo(f.chart, ChartRenderOptions(), &dc, &L, error)) << error;
  ASSERT_EQ(L.regions.size(), 2u);
  const ChartRegion& r = L.regions[1];
  // Text and filled rectangles are left out, so a label in a line's colour is not counted as part
  // of its drawing.
  auto shapes = [&](ARGB colour) {
    std::vector<qelgfx::DrawOp> out;
    for (const auto& op : dc.ops())
      if (op.kind != OpKind::Text && op.kind != OpKind::FillRectangle && op.color == colour)
        out.push_back(op);
    return out;
  };
  auto argb = [](QelColour c, std::uint8_t a = 255) { return qelgfx::fromHostColor(c, a); };
  // xOfBar gives a whole pixel column and the shapes run through its centre, so column 100 becomes
  // 100.5.
  auto px = [&](int32_t b) { return float(L.xOfBar(b)) + 0.5f; };

  // The band: one polygon between 70 and 30, from the first drawn bar on, translucent.
  auto band = shapes(argb(lines[Top].colour, 0x44));
  ASSERT_EQ(band.size(), 1u) << dc.dump();
  EXPECT_EQ(band[0].kind, OpKind::FillPolygon);
  for (const auto& p : band[0].points) {
    // Exact float comparison works because yOf yields whole pixels. Each corner must lie on one of
    // the two edges.
    EXPECT_TRUE(p.y == float(r.yOf(70)) || p.y == float(r.yOf(30))) << p.y;
    // The band may begin half a slot before the first drawn bar. The 0.01 absorbs float rounding.
    EXPECT_GE(p.x, px(f0) - L.barSpacing / 2 - 0.01);
  }
  // Arrows: the tip at the value, the body below an up arrow and above a down arrow.
  auto up = shapes(argb(lines[Up].colour));
  ASSERT_EQ(up.size(), 1u);
  // Relies on the polygon listing its tip first; the loop after it compares the other points with
  // that one.
  EXPECT_EQ(up[0].points[0], qelgfx::PointF(px(n - 20), float(r.yOf(100))));
  for (size_t k = 1; k < up[0].points.size(); ++k) EXPECT_GT(up[0].points[k].y, up[0].points[0].y);
  auto down = shapes(argb(lines[Down].colour));
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].points[0], qelgfx::PointF(px(n - 19), float(r.yOf(110))));
  for (size_t k = 1; k < down[0].points.size(); ++k) EXPECT_LT(down[0].points[k].y, down[0].points[0].y);
  // A dot centred on its value.
  auto dot = shapes(argb(lines[Dot].colour));
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot[0].kind, OpKind::FillEllipse);
  EXPECT_FLOAT_EQ(dot[0].rect.x + dot[0].rect.width / 2, px(n - 18));
  EXPECT_FLOAT_EQ(dot[0].rect.y + dot[0].rect.height / 2, float(r.yOf(20)));
  // A dashed line over the 40 drawn bars.
  auto dashed = shapes(argb(lines[Dashed].colour));
  ASSERT_EQ(dashed.size(), 1u);
  EXPECT_EQ(dashed[0].kind, OpKind::Lines);
  EXPECT_EQ(dashed[0].dash, qelgfx::DashStyle::Custom);
  // All 40 points belong to one operation, so the dash pattern runs on across bars instead of
  // restarting at each segment.
  EXPECT_EQ(dashed[0].points.size(), 40u);
  EXPECT_EQ(dashed[0].points.front().x, px(f0));
  EXPECT_EQ(dashed[0].width, 2.0f);
  // Zeros only where the flag asks for them; ignored lines never.
  EXPECT_EQ(shapes(argb(lines[Zero].colour)).size(), 1u);
  EXPECT_TRUE(shapes(argb(lines[HiddenZero].colour)).empty());
  EXPECT_TRUE(shapes(argb(lines[Ignored].colour)).empty());
  // Per-bar colours: the segment into a bar takes that bar's colour.
  auto blue = shapes(argb(qelRGB(0, 0, 255))), green = shapes(argb(qelRGB(0, 255, 0)));
  ASSERT_EQ(blue.size(), 1u);
  ASSERT_EQ(green.size(), 1u);
  // Both runs meet at bar n - 26: blue ends there, and the segment from it into n - 25 is already
  // green.
  EXPECT_EQ(blue[0].points.back().x, px(n - 26));
  EXPECT_EQ(green[0].points.front().x, px(n - 26));
  EXPECT_EQ(green[0].points.back().x, px(n - 1));
}


// The pattern study's drawing on a real chart: the legs of a confirmed pattern the engine found
// (scanned here straight through qelcore, as the study feeds it) show in the study's leg colour.
TEST(ChartRender, ConfirmedPatternLegsShowInTheLegColour) {
  Fixture f("spx_daily.csv");
  ScanResult scan = scanSeries(linkedCoreApi(), f.series, ScanSettings());
  ASSERT_TRUE(scan.error.empty()) << scan.error;
  // Points into scan.patterns, so scan must stay alive and unchanged while pick or it is in use.
  const FoundPattern* pick = nullptr;
  for (const FoundPattern& p : scan.patterns)  // newest insertion first
    if (p.list == 100 && p.items[0] == 1.0 && (p.items[3] == 1 || p.items[3] == 4 || p.items[3] == 5)) {
      pick = &p;
      break;
    }
  ASSERT_TRUE(pick) << "no confirmed AB=CD, Gartley or Bat on the file";
  const double* it = pick->items;
  // Bar positions in the items count from the scan's start bar, so start is added to get a chart
  // bar: with start 100, item value 25 is bar 125.
  const int32_t start = scan.startBar;
  const int32_t n = f.chart.barCount();

  std::string error;
  auto plugin = Plugin::load(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", error);
  ASSERT_TRUE(plugin) << error;
  StudyInstance* study = f.chart.addStudy(plugin, "scsf_QELSetup", error);
  ASSERT_TRUE(study) << error;
  f.chart.calculateAll();

  ChartRenderOptions o;
  // With n = 1000, start = 100 and it[10] = 600, this gives 1000 - 700 + 10 = 310 bars. The view
  // then begins at bar 690, ten bars before the pattern's bar 700.
  o.lastBars = std::max(150, n - (start + int32_t(it[10])) + 10);  // the whole pattern in view
  ChartLayout L;
  auto png = renderPng(f.chart, o, L);
  const ChartRegion& price = L.regions[0];
  // Read from the study's own inputs, so the check follows the configured colour. it[2] selects
  // which of the two inputs applies.
  ARGB leg = qelgfx::fromHostColor(study->sc().inputs[it[2] == 1 ? 28 : 29].getColour());
  auto near = [&](ARGB c) {
    return std::abs(int(qelgfx::redOf(c)) - qelgfx::redOf(leg)) < 40 &&
           std::abs(int(qelgfx::greenOf(c)) - qelgfx::greenOf(leg)) < 40 &&
           std::abs(int(qelgfx::blueOf(c)) - qelgfx::blueOf(leg)) < 40;
  };
  // Legs B-C and C-D (B may be moved by BHASH in an XABCD figure, so for those only C-D).
  std::vector<std::pair<int, int>> legs = {{18, 21}};
  if (it[3] == 1) legs.push_back({15, 18});
  int hits = 0, samples = 0;
  for (auto [p, q] : legs) {
    double x1 = L.xOfBar(start + int32_t(it[p])) + 0.5, y1 = price.yOf(float(it[p + 1]));
    double x2 = L.xOfBar(start + int32_t(it[q])) + 0.5, y2 = price.yOf(float(it[q + 1]));
    // Samples only the middle of the leg, away from the end points where other lines meet it. A
    // sample counts as hit if any of the nine pixels around it is near the leg colour, which
    // allows for rounding.
    for (double t = 0.2; t <= 0.8; t += 0.05) {
      int x = int(x1 + t * (x2 - x1)), y = int(y1 + t * (y2 - y1));
      bool hit = false;
      for (int dx = -1; dx <= 1 && !hit; ++dx)
        for (int dy = -1; dy <= 1 && !hit; ++dy) hit = near(png->pixel(x + dx, y + dy));
      hits += hit;
      ++samples;
    }
  }
  // Asks for at least 80 percent in whole numbers: of 13 points 11 must hit, since 110 >= 104 but
  // 100 is not. The rest may be covered by other drawing.
  EXPECT_GE(hits * 10, samples * 8) << hits << " of " << samples << " points on the legs";
  // And the candles under the figure keep their colours where no leg crosses them.
  ChartPalette pal = paletteOf(o.theme);
  int candles = 0;
  for (int32_t b = L.firstBar; b <= L.lastBar; ++b) {
    int x = L.xOfBar(b), yMid = (price.yOf(std::max(f.chart.open()[b], f.chart.close()[b])) +
                                 price.yOf(std::min(f.chart.open()[b], f.chart.close()[b]))) / 2;
    ARGB c = png->pixel(x, yMid);
    candles += c == pal.upCandle || c == pal.downCandle;
  }
  // More than half is enough, because legs and other parts of the figure may cover the middle of
  // some bodies.
  EXPECT_GT(candles, (L.lastBar - L.firstBar + 1) / 2);
}
