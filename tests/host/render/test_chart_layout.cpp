// What the chart makes of the studies' drawings and of the bars: the price scale and the right
// margin take in every zone line and label, nothing is cut at an edge, legends keep their own
// strip, the time axis and the price decimals read as a trader expects, and the dark theme's
// texts stand out from its background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "platform/qelGfxCairo.h"
#include "platform/qelGfxRecording.h"
#include "host/runtime/qelHost.h"
#include "tests/support/testdata.h"

using namespace qelhost;
using qelgfx::ARGB;
using qelgfx::DrawOp;
using qelgfx::OpKind;
using qelgfx::RectF;

namespace {

std::shared_ptr<Plugin> studyPlugin() {
  std::string error;
  auto p = Plugin::load(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", error);
  EXPECT_TRUE(p) << error;
  return p;
}

// A chart of a real file with the pattern study and, optionally, oscillators.
struct StudyChart {
  BarSeries series;
  Chart chart;
  StudyChart(const std::string& file, const std::vector<std::string>& more = {},
             ChartTheme theme = ChartTheme::Light)
      : series(readBarsCsv(qeltest::dataFile(file))), chart(series.symbol, priceStepOf(series.bars)) {
    chart.setBars(series.bars);
    auto plugin = studyPlugin();
    std::string error;
    EXPECT_TRUE(chart.addStudy(plugin, "scsf_QELSetup", error)) << error;
    for (const std::string& fn : more) EXPECT_TRUE(chart.addStudy(plugin, fn, error)) << error;
    applyTheme(chart, theme);
    chart.calculateAll();
  }
};

bool inside(const RectF& box, const QelRect& r) {
  return box.x >= r.left && box.right() <= r.right && box.y >= r.top && box.bottom() <= r.bottom;
}

// Texts drawn while the price graph's clip was set: the pattern study's.
std::vector<DrawOp> studyTexts(const qelgfx::RecordingDeviceContext& dc, const QelRect& plot) {
  std::vector<DrawOp> out;
  bool clipped = false;
  for (const DrawOp& op : dc.ops()) {
    if (op.kind == OpKind::SetClip)
      clipped = op.rect == RectF(float(plot.left), float(plot.top), float(plot.right - plot.left),
                                 float(plot.bottom - plot.top));
    else if (op.kind == OpKind::ResetClip || op.kind == OpKind::EndGraphics)
      clipped = false;
    else if (op.kind == OpKind::Text && clipped)
      out.push_back(op);
  }
  return out;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

// The newest pattern of EUR/USD completes near the last bar: its stop and targets lie outside
// the bars' range and its labels right of the newest bar. At every size they are all whole.
TEST(ChartFitTest, NewestPatternsZonesAreInScaleAndTheirLabelsWhole) {
  StudyChart c("eurusd_h1.csv", {"scsf_KRISetup"});
  for (auto [w, h] : {std::pair{1600, 900}, std::pair{640, 360}, std::pair{480, 270}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    ChartRenderOptions o;
    o.width = w;
    o.height = h;
    qelgfx::RecordingDeviceContext dc;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(renderChartTo(c.chart, o, &dc, &L, error)) << error;
    const ChartRegion& price = L.regions[0];
    const std::vector<DrawOp> texts = studyTexts(dc, price.plot);
    std::map<std::string, std::string> zones;  // "T1:" -> its label
    for (const DrawOp& t : texts) {
      EXPECT_TRUE(inside(t.textBox, price.plot)) << t.describe();
      for (const char* name : {"T1: (", "T2: (", "HOP: ("})
        if (startsWith(t.text, name)) zones[name] = t.text;
    }
    // The last pattern's levels, with EUR/USD's five decimals.
    EXPECT_EQ(zones["T1: ("], "T1: (1.18960)");
    EXPECT_EQ(zones["T2: ("], "T2: (1.18325)");
    EXPECT_EQ(zones["HOP: ("], "HOP: (1.20120)");
    EXPECT_LT(price.minValue, 1.18325);
    EXPECT_GT(price.maxValue, 1.20120);
  }
}

// The layout's arithmetic on its own: the scale holds what the drawings ask for, and the bars
// make room for a text reaching past the newest bar.
TEST(ChartFitTest, LayoutMakesRoomForWhatTheDrawingsNeed) {
  BarSeries s = readBarsCsv(qeltest::dataFile("aapl_daily_2013.csv"));
  Chart chart(s.symbol, 0.01f);
  chart.setBars(s.bars);
  ChartRenderOptions o;
  std::string error;
  ChartLayout plain, fitted;
  ASSERT_TRUE(layoutChart(chart, o, plain, error));
  ChartFit fit;
  fit.lo = plain.regions[0].minValue - 40;
  fit.hi = plain.regions[0].maxValue + 5;
  fit.reach.push_back({10, 300});  // 10 bars on, 300 pixels wide
  ASSERT_TRUE(layoutChart(chart, o, fitted, error, &fit));
  const ChartRegion& r = fitted.regions[0];
  EXPECT_LT(r.minValue, fit.lo);
  EXPECT_GT(r.maxValue, fit.hi);
  EXPECT_GT(r.yOf(fit.lo), r.plot.top);
  EXPECT_LT(r.yOf(fit.lo), r.plot.bottom);
  EXPECT_LE(fitted.xOfBar(fitted.lastBar) + 10 * fitted.barSpacing + 300, r.plot.right);
  EXPECT_LT(fitted.barSpacing, plain.barSpacing);
  // A view that ends before the newest bar stays filled with its bars.
  o.lastBar = 150;
  ASSERT_TRUE(layoutChart(chart, o, fitted, error, &fit));
  EXPECT_NEAR(fitted.xOfBar(150) + fitted.barSpacing / 2, fitted.regions[0].plot.right, 1.0);
}

// Sliding the view over the S&P 500 leaves patterns half in and wholly out of view at its left
// edge: every text the study draws is whole, and none starts where only a line left of the view
// could have put it.
TEST(ChartFitTest, NoTextIsCutAndNothingOfAPatternOutOfViewShows) {
  StudyChart c("spx_daily.csv");
  const int32_t n = c.chart.barCount();
  int seen = 0;
  for (int32_t last = n - 1; last > n - 1000; last -= 37) {
    ChartRenderOptions o;
    o.lastBar = last;
    o.lastBars = 120;
    qelgfx::RecordingDeviceContext dc;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(renderChartTo(c.chart, o, &dc, &L, error)) << error;
    const QelRect& plot = L.regions[0].plot;
    for (const DrawOp& t : studyTexts(dc, plot)) {
      ++seen;
      EXPECT_TRUE(inside(t.textBox, plot)) << "view ending " << last << ": " << t.describe();
      EXPECT_GE(t.textBox.x, plot.left + 5) << "view ending " << last << ": " << t.describe();
    }
  }
  EXPECT_GT(seen, 50);
}

// Legends stand on their own strip: no line of a study runs through it, and the 70/30 lines
// that turn red or green say what that means.
TEST(ChartLegend, LegendsKeepOffTheLinesAndNameColourChanges) {
  StudyChart c("spx_daily.csv", {"scsf_KRISetup", "scsf_DornRSISetup", "scsf_ZorvinSetup"});
  for (auto [w, h] : {std::pair{1600, 900}, std::pair{480, 270}}) {
    ChartRenderOptions o;
    o.width = w;
    o.height = h;
    qelgfx::RecordingDeviceContext dc;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(renderChartTo(c.chart, o, &dc, &L, error)) << error;
    ASSERT_EQ(L.regions.size(), 3u);
    for (const ChartRegion& r : L.regions) {
      EXPECT_EQ(r.band.bottom, r.plot.top);
      EXPECT_GT(r.band.bottom, r.band.top);
    }
    std::vector<std::string> legendTexts;
    for (const DrawOp& op : dc.ops()) {
      if (op.kind == OpKind::Lines)  // study lines stay inside a plot
        for (const auto& p : op.points) {
          bool inPlot = false;
          for (const ChartRegion& r : L.regions)
            inPlot = inPlot || (p.y >= r.plot.top - 1 && p.y <= r.plot.bottom + 1);
          EXPECT_TRUE(inPlot) << op.describe();
        }
      if (op.kind == OpKind::Text)
        for (const ChartRegion& r : L.regions)
          if (op.textBox.y >= r.band.top && op.textBox.bottom() <= r.band.bottom + 2) {
            legendTexts.push_back(op.text);
            EXPECT_LE(op.textBox.right(), r.band.right) << op.text;
          }
    }
    if (w == 1600) {
      EXPECT_NE(std::find(legendTexts.begin(), legendTexts.end(), "bearish"), legendTexts.end());
      EXPECT_NE(std::find(legendTexts.begin(), legendTexts.end(), "bullish"), legendTexts.end());
    }
    EXPECT_NE(std::find(legendTexts.begin(), legendTexts.end(), "Dorn RSI"), legendTexts.end());
  }
}

// The header at any width from 480 up: no two items overlap, and the bar count goes before the
// close does.
TEST(ChartLegend, HeaderItemsNeverOverlap) {
  StudyChart c("aapl_daily_2013.csv");
  for (int w : {1600, 640, 480}) {
    ChartRenderOptions o;
    o.width = w;
    o.height = w * 9 / 16;
    qelgfx::RecordingDeviceContext dc;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(renderChartTo(c.chart, o, &dc, &L, error)) << error;
    std::vector<DrawOp> header;
    for (const DrawOp& op : dc.ops())
      if (op.kind == OpKind::Text && op.textBox.bottom() <= L.regions[0].band.top) header.push_back(op);
    ASSERT_GE(header.size(), 3u);
    for (size_t a = 0; a < header.size(); ++a) {
      EXPECT_GE(header[a].textBox.x, 0) << header[a].text;
      EXPECT_LE(header[a].textBox.right(), w) << header[a].text;
      for (size_t b = a + 1; b < header.size(); ++b) {
        const RectF &p = header[a].textBox, &q = header[b].textBox;
        EXPECT_TRUE(p.right() <= q.x || q.right() <= p.x) << w << ": " << header[a].text << " / " << header[b].text;
      }
    }
    bool close = false, count = false;
    for (const DrawOp& op : header) {
      close = close || op.text == "C";
      count = count || op.text.find(" bars") != std::string::npos;
    }
    EXPECT_TRUE(close) << w;
    if (w == 1600) {
      EXPECT_TRUE(count);
    }
  }
}

TEST(ChartAxisTest, TimeTicksIncreaseAndShowYearsWhereTheViewSpansThem) {
  const int64_t hour = 3600LL * qelsdk::kMicrosPerSecond, day = qelsdk::kMicrosPerDay;
  int64_t t0 = 0;
  bool hasTime = false;
  ASSERT_TRUE(parseDateTime("2016-05-18 04:00", t0, hasTime));
  struct Case {
    int64_t step;
    int32_t bars;
    double spacing;
    bool years;
  } cases[] = {
      {4 * hour, 6000, 0.25, true},  // four-hour bars over almost three years
      {hour, 150, 9, false},         // a week of hourly bars
      {day, 200, 6, false},          // daily bars within a year
      {day, 3000, 0.4, true},        // eight years of daily bars
  };
  for (const Case& c : cases) {
    std::vector<int64_t> t;
    for (int32_t b = 0; b < c.bars; ++b) t.push_back(t0 + b * c.step);
    const std::vector<TimeTick> ticks = timeAxisTicks(t, 0, c.bars - 1, c.spacing);
    ASSERT_GE(ticks.size(), 3u) << c.bars;
    int years = 0;
    for (size_t k = 0; k < ticks.size(); ++k) {
      if (k > 0) {
        EXPECT_GT(ticks[k].bar, ticks[k - 1].bar);
        EXPECT_GE((ticks[k].bar - ticks[k - 1].bar) * c.spacing, 30) << ticks[k].label;
      }
      const std::string& l = ticks[k].label;
      const bool year = l.size() == 4 && std::all_of(l.begin(), l.end(), ::isdigit);
      years += year;
      if (year && k > 0) {  // a year label stands at the first bar of its year
        const std::string prev = formatDateTime(t[ticks[k].bar - 1], false).substr(0, 4);
        EXPECT_EQ(std::stoi(l), std::stoi(prev) + 1);
      }
    }
    EXPECT_EQ(years > 0, c.years) << c.bars << " bars of " << c.step;
  }
  // Hourly labels give the time of day, and the day where it changes.
  std::vector<int64_t> t;
  for (int32_t b = 0; b < 48; ++b) t.push_back(t0 + b * hour);
  const std::vector<TimeTick> ticks = timeAxisTicks(t, 0, 47, 12);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front().label.size(), 5u);
  EXPECT_EQ(ticks.front().label.substr(2), ":00");
  bool dayLabel = false;
  for (const TimeTick& k : ticks) dayLabel = dayLabel || k.label == "May 19";
  EXPECT_TRUE(dayLabel);
}

TEST(ChartAxisTest, GapsInTimeAreFoundAndMarked) {
  const int64_t day = qelsdk::kMicrosPerDay;
  std::vector<int64_t> t;
  for (int32_t b = 0; b < 60; ++b) t.push_back(b * day + (b >= 30 ? 200 * day : 0) + (b % 5 == 4 ? 2 * day : 0));
  // Weekends (three days) are no gap; the 200 missing days are.
  EXPECT_EQ(timeGaps(t, 0, 59), std::vector<int32_t>{30});
  EXPECT_TRUE(timeGaps(t, 31, 59).empty());
  // The mark is drawn on the axis between the bars either side.
  std::vector<Bar> bars;
  for (int64_t x : t) bars.push_back({x, 10, 11, 9, 10.5, 0});
  Chart chart("GAP", 0.01f);
  chart.setBars(bars);
  qelgfx::RecordingDeviceContext dc;
  ChartLayout L;
  std::string error;
  ASSERT_TRUE(renderChartTo(chart, ChartRenderOptions(), &dc, &L, error)) << error;
  const float xMid = float(L.xOfBar(29) + L.xOfBar(30)) / 2 + 0.5f;
  int strokes = 0;
  for (const DrawOp& op : dc.ops())
    if (op.kind == OpKind::Line && op.points[0].x != op.points[1].x &&
        std::fabs((op.points[0].x + op.points[1].x) / 2 - xMid) < 4 &&
        std::fabs(op.points[0].y - L.regions[0].plot.bottom) < 10)
      ++strokes;
  EXPECT_EQ(strokes, 2);
}

TEST(ChartAxisTest, PriceDecimalsComeFromThePriceStep) {
  auto bars = [](std::initializer_list<double> closes) {
    std::vector<Bar> v;
    int64_t t = 0;
    for (double c : closes) v.push_back({t++ * qelsdk::kMicrosPerDay, c, c, c, c, 0});
    return v;
  };
  // Single-precision prices written out in full, as some price files carry them.
  EXPECT_FLOAT_EQ(priceStepOf(bars({1267.170044, 1265.449951, 1270.0, 1266.589966, 1267.180054})), 0.01f);
  EXPECT_FLOAT_EQ(priceStepOf(bars({3600.25, 3601.0, 3599.5, 3602.75})), 0.25f);
  EXPECT_FLOAT_EQ(priceStepOf(bars({100, 102, 105})), 1.0f);
  EXPECT_FLOAT_EQ(priceStepOf(bars({})), 0.01f);
  EXPECT_FLOAT_EQ(priceStepOf(bars({1.10001, 1.1, 1.10002})), 1e-5f);
  EXPECT_FLOAT_EQ(priceStepOf(readBarsCsv(qeltest::dataFile("eurusd_h1.csv")).bars), 1e-5f);
  EXPECT_EQ(decimalsForTick(priceStepOf(bars({1267.170044, 1265.449951}))), 2);
  EXPECT_EQ(decimalsForTick(priceStepOf(readBarsCsv(qeltest::dataFile("eurusd_h1.csv")).bars)), 5);
  // The chart shows prices with them: the header's high reads 1267.17, not 1267.170044.
  std::vector<Bar> g = bars({1267.170044, 1265.449951, 1266.589966});
  Chart chart("GOOGL", priceStepOf(g));
  chart.setBars(g);
  qelgfx::RecordingDeviceContext dc;
  std::string error;
  ASSERT_TRUE(renderChartTo(chart, ChartRenderOptions(), &dc, nullptr, error)) << error;
  EXPECT_NE(dc.findText("1266.59"), nullptr) << dc.dump();
}

namespace {

// Forwards to a Cairo surface and keeps where each text went, as Cairo measures it.
class TextSpy : public qelgfx::DeviceContext {
 public:
  explicit TextSpy(qelgfx::DeviceContext* in) : in_(in) {}
  struct Text {
    std::string text;
    ARGB colour;
    RectF box;
  };
  std::vector<Text> texts;
  void beginGraphics() override { in_->beginGraphics(); }
  void endGraphics() override { in_->endGraphics(); }
  qelgfx::Status setClip(const RectF* c) override { return in_->setClip(c); }
  qelgfx::Status setSmoothing(qelgfx::SmoothingMode m) override { return in_->setSmoothing(m); }
  qelgfx::Status drawLine(const qelgfx::Pen& p, qelgfx::PointF a, qelgfx::PointF b) override {
    return in_->drawLine(p, a, b);
  }
  qelgfx::Status drawLines(const qelgfx::Pen& p, const qelgfx::PointF* v, std::size_t n) override {
    return in_->drawLines(p, v, n);
  }
  qelgfx::Status drawPolygon(const qelgfx::Pen& p, const qelgfx::PointF* v, std::size_t n) override {
    return in_->drawPolygon(p, v, n);
  }
  qelgfx::Status fillPolygon(const qelgfx::SolidBrush& b, const qelgfx::PointF* v, std::size_t n,
                             qelgfx::FillMode m) override {
    return in_->fillPolygon(b, v, n, m);
  }
  qelgfx::Status drawRectangle(const qelgfx::Pen& p, const RectF& r) override { return in_->drawRectangle(p, r); }
  qelgfx::Status fillRectangle(const qelgfx::SolidBrush& b, const RectF& r) override {
    return in_->fillRectangle(b, r);
  }
  qelgfx::Status fillEllipse(const qelgfx::SolidBrush& b, const RectF& r) override { return in_->fillEllipse(b, r); }
  qelgfx::TextExtent measureText(const std::string& t, const qelgfx::Font& f) override {
    return in_->measureText(t, f);
  }
  qelgfx::Status drawString(const std::string& t, const qelgfx::Font& f, const qelgfx::SolidBrush& b,
                            const RectF& layout, const qelgfx::StringFormat& fmt) override {
    const qelgfx::TextExtent e = in_->measureText(t, f);
    const qelgfx::PointF tl = qelgfx::layoutText(layout, fmt, e.width, e.height);
    texts.push_back({t, b.color, RectF(tl.x, tl.y, e.width, e.height)});
    return in_->drawString(t, f, b, layout, fmt);
  }
  qelgfx::Status flush() override { return in_->flush(); }

 private:
  qelgfx::DeviceContext* in_;
};

double luminance(ARGB c) {
  auto lin = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(qelgfx::redOf(c)) + 0.7152 * lin(qelgfx::greenOf(c)) + 0.0722 * lin(qelgfx::blueOf(c));
}
double contrast(ARGB a, ARGB b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The best contrast any pixel of each of the pattern study's texts reaches against the panel,
// the lowest of them: text that reads has some pixels in its full colour.
double worstTextContrast(const Chart& chart, ChartTheme theme, int& texts) {
  ChartRenderOptions o;
  o.width = 1600;
  o.height = 900;
  o.theme = theme;
  std::string error;
  auto s = qelgfx::CairoSurface::create(qelgfx::SurfaceFormat::Png, o.width, o.height, "", error);
  EXPECT_TRUE(s) << error;
  TextSpy spy(s->deviceContext());
  ChartLayout L;
  EXPECT_TRUE(renderChartTo(chart, o, &spy, &L, error)) << error;
  const ARGB panel = paletteOf(theme).panel;
  const QelRect& plot = L.regions[0].plot;
  double worst = 100;
  texts = 0;
  for (const TextSpy::Text& t : spy.texts) {
    if (!(t.box.x >= plot.left && t.box.right() <= plot.right && t.box.y >= plot.top && t.box.bottom() <= plot.bottom))
      continue;  // the host's own texts: axes, legends, header
    if (t.colour == 0xFFFF00FFu) continue;  // the terminal mark keeps its magenta
    double best = 1;
    for (int y = int(t.box.y); y < int(t.box.bottom()); ++y)
      for (int x = int(t.box.x); x < int(t.box.right()); ++x) best = std::max(best, contrast(s->pixel(x, y), panel));
    worst = std::min(worst, best);
    ++texts;
  }
  return worst;
}

}  // namespace

// On the dark theme every label of the patterns reads: at least 4.5:1 against the background.
// The studies' own light-chart colours would not.
TEST(ChartTheme, DarkThemeTextsStandOutFromTheBackground) {
  int texts = 0;
  StudyChart dark("eurusd_h1.csv", {}, ChartTheme::Dark);
  EXPECT_GE(worstTextContrast(dark.chart, ChartTheme::Dark, texts), 4.5);
  EXPECT_GE(texts, 6);
  StudyChart lightColours("eurusd_h1.csv", {}, ChartTheme::Light);
  EXPECT_LT(worstTextContrast(lightColours.chart, ChartTheme::Dark, texts), 4.5);
  // The oscillators' lines turn light as well.
  StudyChart osc("eurusd_h1.csv", {"scsf_DornRSISetup", "scsf_RSITolmSetup", "scsf_KRISetup"}, ChartTheme::Dark);
  const ARGB panel = paletteOf(ChartTheme::Dark).panel;
  for (const auto& st : osc.chart.studies())
    if (st->sc().graphRegion >= 1) {
      EXPECT_GE(contrast(qelgfx::fromHostColor(st->sc().subgraphs[0].primaryColour), panel), 4.5) << st->graphName();
    }
}
