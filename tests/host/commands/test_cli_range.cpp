// The chart's view by dates (--from/--to beside --last) and the demo chart.
#include <gtest/gtest.h>
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "tests/support/testdata.h"

using namespace qelhost;
namespace fs = std::filesystem;

namespace {

const std::string kSample = std::string(QEL_SAMPLE_DIR) + "/spx_daily.csv";

using ProgramRun = qeltest::ShellRun;

ProgramRun qelvane(const std::string& args) {
  return qeltest::runShell(std::string(QEL_BIN_DIR) + "/qelvane " + args + " 2>&1");
}

fs::path scratch() {
  fs::path dir = fs::temp_directory_path() / ("qel_range_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

std::string dateOf(const BarSeries& s, int32_t bar) { return formatDateTime(s.bars.at(size_t(bar)).time, false); }

}  // namespace

// Dates pick the first bar on or after --from and the last on or before --to (a date alone takes
// in the whole day); a weekend or holiday snaps inward; a bad date or an empty range is an error.
TEST(ChartRange, DatesPickTheBarsOfTheRange) {
  const BarSeries s = readBarsCsv(kSample);
  std::vector<int64_t> times;
  for (const Bar& b : s.bars) times.push_back(b.time);
  struct Case {
    const char* from;
    const char* to;
    const char* firstDate;  // "" = open end (-1)
    const char* lastDate;
  } good[] = {
      {"2018-01-02", "2018-10-31", "2018-01-02", "2018-10-31"},
      {"2018-01-06", "2018-01-07 23:59", "", ""},  // a weekend: no bars, see below
      {"2017-12-30", "2018-01-01", "", ""},        // weekend and New Year's Day: no bars
      {"2018-03-31", "", "2018-04-02", ""},        // Saturday to the newest bar
      {"", "2018-09-22", "", "2018-09-21"},        // Saturday back to Friday
      {"2018-10-31 00:00", "2018-10-31 00:00", "2018-10-31", "2018-10-31"},
      {"1990-01-01", "2030-01-01", "1999-09-07", "2020-09-04"},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    int32_t first = -2, last = -2;
    std::string error;
    const bool ok = barRangeOfDates(times, c.from, c.to, first, last, error);
    if (std::string(c.firstDate).empty() && std::string(c.lastDate).empty() && *c.from && *c.to) {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("no bars from"), std::string::npos) << error;
      EXPECT_NE(error.find("the file runs from 1999-09-07 to 2020-09-04"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(ok) << error;
    if (*c.firstDate) EXPECT_EQ(dateOf(s, first), c.firstDate); else EXPECT_EQ(first, -1);
    if (*c.lastDate) EXPECT_EQ(dateOf(s, last), c.lastDate); else EXPECT_EQ(last, -1);
  }
  struct Bad {
    const char* from;
    const char* to;
    const char* says;
  } bad[] = {
      {"2018-13-01", "", "--from \"2018-13-01\" is not a date"},
      {"", "2018-02-30", "--to \"2018-02-30\" is not a date"},
      {"yesterday", "", "is not a date"},
      {"2018-06-01", "2018-05-01", "comes after --to"},
      {"2021-01-01", "", "no bars from 2021-01-01"},
      {"", "1999-09-06", "no bars to 1999-09-06"},
  };
  for (const Bad& c : bad) {
    int32_t first, last;
    std::string error;
    EXPECT_FALSE(barRangeOfDates(times, c.from, c.to, first, last, error)) << c.from << " " << c.to;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  int32_t first, last;
  std::string error;
  EXPECT_FALSE(barRangeOfDates({}, "2018-01-01", "", first, last, error));
  EXPECT_NE(error.find("the file has none"), std::string::npos) << error;
}

// The renderer's view: both ends, one end with a bar count, and a view that ends before the
// newest bar fills the plot (the later bars lie off to the right, past the clip of region 0).
TEST(ChartRange, TheViewStartsAndEndsWhereAsked) {
  const BarSeries s = readBarsCsv(kSample);
  Chart chart(s.symbol);
  chart.setBars(s.bars);
  const int32_t n = chart.barCount();
  ASSERT_GT(n, 400);
  struct Case {
    int32_t firstBar, lastBar;
    int lastBars;
    int32_t first, last;
  } cases[] = {
      {100, 199, 150, 100, 199},         // both ends: the count is not used
      {100, -1, 50, 100, 149},           // 50 from bar 100
      {100, -1, 0, 100, n - 1},          // from bar 100 to the newest
      {n - 20, -1, 50, n - 20, n - 1},   // the count runs past the newest bar
      {-1, 300, 50, 251, 300},           // 50 up to bar 300
      {-1, 30, 50, 0, 30},               // the count runs past the oldest bar
      {-1, 300, 0, 0, 300},              // all up to bar 300
      {7, 7, 150, 7, 7},                 // a single bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstBar) + " " + std::to_string(c.lastBar) + " " + std::to_string(c.lastBars));
    ChartRenderOptions o;
    o.firstBar = c.firstBar;
    o.lastBar = c.lastBar;
    o.lastBars = c.lastBars;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(layoutChart(chart, o, L, error)) << error;
    EXPECT_EQ(L.firstBar, c.first);
    EXPECT_EQ(L.lastBar, c.last);
    const QelRect& plot = L.regions.at(0).plot;
    EXPECT_GE(L.xOfBar(L.firstBar), plot.left);
    EXPECT_LT(L.xOfBar(L.firstBar - 1), plot.left);
    if (c.last < n - 1) {
      // Filled to the right edge: the next bar's slot starts at or past it.
      EXPECT_LE(L.xOfBar(L.lastBar), plot.right);
      EXPECT_GE(L.xOfBar(L.lastBar + 1) + L.barSpacing / 2, plot.right - 1);
    } else {
      EXPECT_LE(L.xOfBar(L.lastBar), plot.right - o.rightPadPixels);
    }
    // The price scale is that of the bars in view.
    float hi = -1e30f;
    for (int32_t b = L.firstBar; b <= L.lastBar; ++b) hi = std::max(hi, chart.high()[b]);
    EXPECT_GT(L.regions[0].yOf(hi), plot.top);
    EXPECT_LT(L.regions[0].yOf(hi), plot.top + (plot.bottom - plot.top) / 8);
  }
  struct Bad {
    int32_t firstBar, lastBar;
    const char* says;
  } bad[] = {{200, 100, "comes after the last"}, {n, -1, "is not a bar of the chart"},
             {-1, n, "is not a bar of the chart"}, {-5, -1, "is not a bar of the chart"}};
  for (const Bad& c : bad) {
    ChartRenderOptions o;
    o.firstBar = c.firstBar;
    o.lastBar = c.lastBar;
    ChartLayout L;
    std::string error;
    EXPECT_FALSE(layoutChart(chart, o, L, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// The program: --from/--to/--last together, and clear errors naming the file.
TEST(ChartRange, ProgramTakesDatesAndRefusesBadOnes) {
  if (!fs::exists(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so")) GTEST_SKIP() << "no plug-in built";
  const fs::path dir = scratch();
  const std::string png = (dir / "r.png").string();
  for (const char* view : {"--from 2018-01-02 --to 2018-10-31", "--from 2018-01-02 --last 100",
                           "--to 2018-10-31", "--from \"2020-08-03 00:00\""}) {
    SCOPED_TRACE(view);
    fs::remove(png);
    const ProgramRun r = qelvane("chart " + kSample + " -o " + png + " " + view);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::exists(png));
  }
  struct Bad {
    const char* view;
    const char* says;
  } bad[] = {
      {"--from 2018-01-02 --to 2018-10-31 --last 10", "at most two of --from, --to and --last"},
      {"--from 2018-1-2", "--from \"2018-1-2\" is not a date"},
      {"--from 2018-06-01 --to 2018-05-01", "comes after --to"},
      {"--from 2018-01-06 --to 2018-01-07", "no bars from 2018-01-06 to 2018-01-07"},
  };
  for (const Bad& c : bad) {
    const ProgramRun r = qelvane("chart " + kSample + " -o " + png + " " + c.view);
    EXPECT_EQ(r.code, 2) << c.view;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("spx_daily.csv"), std::string::npos) << r.out;
  }
  fs::remove_all(dir);
}

// The demo chart shows confirmed patterns: their leg colours (bull 0,100,0, bear 128,0,0) cover
// a good stretch of the price graph, where the chart of the newest 150 bars of the sample has
// none of them.
TEST(ChartRange, DemoChartShowsConfirmedPatterns) {
  if (!fs::exists(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so")) GTEST_SKIP() << "no plug-in built";
  const fs::path dir = scratch();
  const ProgramRun d = qelvane("demo --out " + dir.string());
  ASSERT_EQ(d.code, 0) << d.out;
  const ProgramRun plain = qelvane("chart " + kSample + " -o " + (dir / "plain.png").string() + " --study KRI");
  ASSERT_EQ(plain.code, 0) << plain.out;
  auto legPixels = [](const fs::path& file) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.string().c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << file;
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int count = 0;
    for (int y = 0; data && y < h * 6 / 10; ++y)  // inside the price graph
      for (int x = 0; x < w; ++x) {
        const uint32_t px = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
        const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        const bool bear = std::abs(r - 128) < 25 && g < 25 && b < 25;
        const bool bull = r < 25 && std::abs(g - 100) < 25 && b < 25;
        count += bear || bull;
      }
    cairo_surface_destroy(s);
    return count;
  };
  const int demo = legPixels(dir / "spx_daily_chart.png");
  EXPECT_GT(demo, 1000);
  EXPECT_GT(demo, 5 * legPixels(dir / "plain.png"));
  fs::remove_all(dir);
}
