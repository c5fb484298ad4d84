// qelvane report and chart --each-pattern on real files: the report page opens in a real
// browser (headless Chromium) with one table row per pattern, and each pattern gets a picture.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "host/io/qelCsv.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"
#include "host/render/qelChartRenderer.h"
#include "host/runtime/qelHost.h"
#include "platform/qelGfxRecording.h"
#include "tests/support/testdata.h"

using namespace qelhost;
namespace fs = std::filesystem;

namespace {

using Ran = qeltest::ShellRun;

Ran shell(const std::string& cmd) { return qeltest::runShell(cmd + " 2>&1"); }

std::string qelvane() { return std::string(QEL_BIN_DIR) + "/qelvane "; }

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("qel_report_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// "symbol/ID" of every visible confirmed and pending pattern the study's default settings find.
std::set<std::string> patternsOf(const std::string& path) {
  const BarSeries s = readBarsCsv(path);
  const ScanResult r = scanSeries(linkedCoreApi(), s, ScanSettings{});
  std::set<std::string> out;
  for (const FoundPattern& f : r.patterns)
    if ((f.list == 100 || f.list == 200) && f.items[0] == 1.0)
      out.insert(s.symbol + "/" + std::to_string(static_cast<long long>(f.items[9])));
  return out;
}

std::string chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (fs::exists(p)) return p;
  return "";
}

// Headless, offline, with a profile of its own; as root it has to do without its sandbox.
std::string browser(const std::string& profile) {
  std::string cmd = "timeout 120 " + chromium() +
                    " --headless --disable-gpu --no-first-run --disable-background-networking "
                    "--disable-component-update --disable-sync --user-data-dir=" + profile;
  if (::geteuid() == 0) cmd += " --no-sandbox";
  return cmd;
}

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(QelvaneReport, PageOpensInABrowserWithOneRowPerPattern) {
  if (chromium().empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  const fs::path watch = scratch("watch");
  fs::create_directories(watch);
  fs::copy_file(qeltest::dataFile("eurusd_h1.csv"), watch / "eurusd_h1.csv", fs::copy_options::overwrite_existing);
  const std::string aapl = qeltest::dataFile("aapl_daily_2013.csv");
  const fs::path page = scratch("report.html");
  // The picture form, for mail and archives.
  const Ran r = shell(qelvane() + "report " + watch.string() + " " + aapl + " --per-file 100 --static -o " + page.string());
  ASSERT_EQ(r.code, 0) << r.out;

  std::set<std::string> want = patternsOf(qeltest::dataFile("eurusd_h1.csv"));
  for (const std::string& p : patternsOf(aapl)) want.insert(p);
  ASSERT_GE(want.size(), 3u);

  // Self-contained: no script, style or picture is fetched from anywhere.
  const std::string html = readText(page);
  for (const char* fetch : {"<script src", "<link", "<img", "<iframe", "@import", "href=\"http", "src=\"http"})
    EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;

  const Ran dom = shell(browser(scratch("profile1").string()) + " --dump-dom file://" + page.string());
  ASSERT_EQ(dom.code, 0) << dom.out.substr(0, 2000);
  std::set<std::string> rows;
  size_t count = 0, svgs = 0;
  for (size_t at = dom.out.find("<tr class=\"pattern\""); at != std::string::npos;
       at = dom.out.find("<tr class=\"pattern\"", at + 1)) {
    ++count;
    const size_t end = dom.out.find('>', at);
    const std::string tag = dom.out.substr(at, end - at);
    auto attr = [&](const std::string& name) {
      const size_t a = tag.find(name + "=\"") + name.size() + 2;
      return tag.substr(a, tag.find('"', a) - a);
    };
    rows.insert(attr("data-symbol") + "/" + attr("data-id"));
    const size_t next = dom.out.find("</tr>", at);
    svgs += dom.out.find("<svg", at) < next;
  }
  EXPECT_EQ(count, want.size());
  EXPECT_EQ(rows, want);
  EXPECT_EQ(svgs, count);  // each row has its chart
  EXPECT_NE(dom.out.find("id=\"outcomes\""), std::string::npos);

  // The page paints: a screenshot with the charts' colours in it, not a blank page.
  const fs::path shot = scratch("shot.png");
  const Ran s = shell(browser(scratch("profile2").string()) + " --window-size=1280,1400 --screenshot=" +
                      shot.string() + " file://" + page.string());
  ASSERT_EQ(s.code, 0) << s.out.substr(0, 2000);
  cairo_surface_t* img = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
  const int stride = cairo_image_surface_get_stride(img);
  const unsigned char* data = cairo_image_surface_get_data(img);
  const uint32_t first = *reinterpret_cast<const uint32_t*>(data);
  std::set<uint32_t> colours;
  long other = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      const uint32_t c = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFFu;
      other += c != (first & 0xFFFFFFu);
      if (colours.size() < 1000) colours.insert(c);
    }
  cairo_surface_destroy(img);
  EXPECT_GT(other, long(w / 2) * (h / 2) / 10);
  EXPECT_GT(colours.size(), 50u);
  fs::remove_all(scratch("x").parent_path());
}

// The interactive page holds each chart as its bars and figure, at the file's decimals, and the
// charting library itself: 50 files of 5 patterns each stay within 5 MB.
TEST(QelvaneReport, InteractivePageIsSmallAndHoldsEveryPatternsChart) {
  const fs::path watch = scratch("small");
  fs::create_directories(watch);
  for (const char* f : {"eurusd_h1.csv", "spx_daily.csv", "btcusd_h4.csv", "aapl_daily_2013.csv"})
    fs::copy_file(qeltest::dataFile(f), watch / f, fs::copy_options::overwrite_existing);
  const fs::path one = scratch("one.html"), many = scratch("many.html");
  // The same page with 1 and with 5 patterns a file: what a pattern adds, and what the page costs alone.
  ASSERT_EQ(shell(qelvane() + "report " + watch.string() + " --per-file 1 --no-outcomes -o " + one.string()).code, 0);
  ASSERT_EQ(shell(qelvane() + "report " + watch.string() + " --per-file 5 --no-outcomes -o " + many.string()).code, 0);
  const std::string html = readText(many);
  size_t rows = 0, charts = 0;
  for (size_t at = html.find("<tr class=\"pattern\""); at != std::string::npos; at = html.find("<tr class=\"pattern\"", at + 1)) ++rows;
  for (size_t at = html.find("<section class=\"chart\""); at != std::string::npos; at = html.find("<section class=\"chart\"", at + 1)) ++charts;
  ASSERT_GE(rows, 12u);
  EXPECT_EQ(charts, rows);
  for (const char* fetch : {"<script src", "<link", "<img", "<iframe", "@import", "src=\"http"})
    EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
  EXPECT_NE(html.find("Apache License"), std::string::npos);  // the library's licence goes with it
  EXPECT_NE(html.find("Lightweight Charts"), std::string::npos);
  // The charts' prices as the files write them: EUR/USD's five decimals at most, never single
  // precision's tail.
  const size_t data = html.find("id=\"qel-data\">");
  ASSERT_NE(data, std::string::npos);
  const std::string chartData = html.substr(data, html.find("</script>", data) - data);
  EXPECT_NE(chartData.find(",1.1896,"), std::string::npos);
  for (size_t at = chartData.find("1.1"); at != std::string::npos; at = chartData.find("1.1", at + 1)) {
    size_t digits = 0;
    for (size_t k = at + 2; k < chartData.size() && std::isdigit(static_cast<unsigned char>(chartData[k])); ++k) ++digits;
    EXPECT_LE(digits, 5u) << chartData.substr(at, 16);
  }
  const double perPattern = double(fs::file_size(many) - fs::file_size(one)) / double(rows - 4);
  const double page = double(fs::file_size(one)) - 4 * perPattern;
  EXPECT_LT(page + 250 * perPattern, 5e6) << "page " << page << " B, " << perPattern << " B a pattern";
  fs::remove_all(scratch("x").parent_path());
}

TEST(QelvaneChart, EachPatternGetsAPictureAndOneCanBeAskedFor) {
  const std::string file = qeltest::dataFile("eurusd_h1.csv");
  const std::set<std::string> want = patternsOf(file);
  ASSERT_GE(want.size(), 2u);
  const fs::path dir = scratch("each");
  const Ran r = shell(qelvane() + "chart " + file + " --each-pattern -o " + dir.string() + "/ --width 640 --height 360");
  ASSERT_EQ(r.code, 0) << r.out;
  std::set<std::string> ids;
  for (const auto& e : fs::directory_iterator(dir)) {
    // eurusd_h1_confirmed_123_gartley.png
    const std::string name = e.path().filename().string();
    EXPECT_EQ(e.path().extension(), ".png");
    EXPECT_GT(fs::file_size(e.path()), 5000u);
    const size_t a = name.find('_', std::string("eurusd_h1_").size()) + 1;
    ids.insert("eurusd_h1/" + name.substr(a, name.find('_', a) - a));
  }
  EXPECT_EQ(ids, want);
  const std::string one = *want.begin();
  const std::string id = one.substr(one.find('/') + 1);
  const Ran single = shell(qelvane() + "chart " + file + " --pattern " + id + " -o " + scratch("one.svg").string());
  EXPECT_EQ(single.code, 0) << single.out;
  EXPECT_TRUE(fs::exists(scratch("one.svg")));
  const Ran none = shell(qelvane() + "chart " + file + " --pattern 999999 -o " + scratch("none.png").string());
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.out.find("no confirmed or pending pattern with ID 999999"), std::string::npos) << none.out;
  EXPECT_FALSE(fs::exists(scratch("none.png")));
  fs::remove_all(scratch("x").parent_path());
}

// outcomes and report show scan's progress line on a terminal, and nothing of it otherwise.
TEST(QelvaneProgress, OutcomesAndReportShowProgressOnATerminalOnly) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the program a terminal";
  const std::string files = qeltest::dataFile("eurusd_h1.csv") + " " + qeltest::dataFile("aapl_daily_2013.csv");
  const std::string page = scratch("progress.html").string();
  for (const std::string& cmd : {qelvane() + "outcomes " + files, qelvane() + "report " + files + " -o " + page}) {
    const Ran piped = shell(cmd);
    EXPECT_EQ(piped.code, 0) << piped.out;
    EXPECT_EQ(piped.out.find("bars/s"), std::string::npos) << cmd;
    const Ran tty = shell("/usr/bin/script -qec '" + cmd + " >/dev/null' /dev/null");
    EXPECT_EQ(tty.code, 0) << tty.out;
    EXPECT_NE(tty.out.find("[2/2 files] "), std::string::npos) << cmd << ": " << tty.out;
    EXPECT_NE(tty.out.find(" bars/s, "), std::string::npos) << cmd << ": " << tty.out;
  }
  fs::remove_all(scratch("x").parent_path());
}

// A pattern's own chart, on real files: of all the zone labels only that pattern's are drawn (its
// T1 and stop at the file's decimals), whatever other patterns share the view, and --others
// takes faint or none only.
TEST(QelvaneChart, APatternsOwnChartShowsItsZoneLabelsOnly) {
  std::string error;
  auto plugin = Plugin::load(std::string(QEL_BIN_DIR) + "/libQEL_Sierra_64.so", error);
  ASSERT_TRUE(plugin) << error;
  int checked = 0;
  for (const char* file : {"btcusd_h4.csv", "spx_daily.csv", "eurusd_h1.csv"}) {
    const BarSeries s = readBarsCsv(qeltest::dataFile(file));
    Chart chart(s.symbol, priceStepOf(s.bars));
    chart.setBars(s.bars);
    ASSERT_TRUE(chart.addStudy(plugin, "scsf_QELSetup", error)) << error;
    chart.calculateAll();
    const int decimals = decimalsForTick(chart.tickSize());
    const ScanResult r = scanSeries(linkedCoreApi(), s, ScanSettings{});
    for (const FoundPattern& f : r.patterns) {
      if (f.list != QEL_LIST_CONFIRMED || f.items[QEL_ITEM_ACTIVE] != 1.0) continue;
      ChartRenderOptions o;
      o.frameStart = int32_t(f.items[QEL_ITEM_PSTART]) + r.startBar;
      o.frameEnd = int32_t(f.items[QEL_ITEM_PEND]) + r.startBar;
      o.selectedList = f.list;
      o.selectedId = std::trunc(f.items[QEL_ITEM_ID]);
      qelgfx::RecordingDeviceContext dc;
      ChartLayout L;
      ASSERT_TRUE(renderChartTo(chart, o, &dc, &L, error)) << error;
      std::vector<std::string> t1, stops;
      for (const qelgfx::DrawOp& op : dc.opsOf(qelgfx::OpKind::Text)) {
        if (op.text.rfind("T1: (", 0) == 0) t1.push_back(op.text);
        if (op.text.rfind("HOP: (", 0) == 0) stops.push_back(op.text);
      }
      char want[64];
      std::snprintf(want, sizeof want, "T1: (%.*f)", decimals, f.items[QEL_ITEM_T1]);
      EXPECT_EQ(t1, std::vector<std::string>{want}) << file << " pattern " << o.selectedId;
      std::snprintf(want, sizeof want, "HOP: (%.*f)", decimals, f.items[QEL_ITEM_STOP]);
      EXPECT_EQ(stops, std::vector<std::string>{want}) << file << " pattern " << o.selectedId;
      ++checked;
    }
  }
  EXPECT_GE(checked, 8);
  const std::string file = qeltest::dataFile("eurusd_h1.csv");
  const Ran bad = shell(qelvane() + "chart " + file + " --each-pattern --others dim -o " + scratch("dim").string());
  EXPECT_NE(bad.code, 0);
  EXPECT_NE(bad.out.find("--others"), std::string::npos) << bad.out;
  const Ran none = shell(qelvane() + "chart " + file + " --each-pattern --others none -o " + scratch("none").string());
  EXPECT_EQ(none.code, 0) << none.out;
  fs::remove_all(scratch("x").parent_path());
}
