/*
 * Runs a scan and a chart over the bundled price file and leaves the results in a folder. runDemo
 * locates the sample, writes the same scan twice, as JSON Lines and as a table, then hands the
 * file to runChart with a view that demoView picks from a scan of its own. A missing sample, an
 * output that cannot be written or a scan returning 2 ends the run with 2; otherwise the exit code
 * is the highest that the scans and the chart returned.
 */
#include "host/commands/demo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "host/commands/chart.h"
#include "host/commands/common.h"
#include "host/commands/scan.h"
#include "host/io/qelAtomicFile.h"
#include "host/io/qelCsv.h"
#include "host/io/qelOutput.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanLinked.h"

namespace fs = std::filesystem;

namespace qelhost {

namespace {

// A view framed around the sample's newest confirmed pattern, as chart --pattern frames one:
// its zone lines and labels stand clear of the other patterns' and end inside the picture.
void demoView(const BarSeries& series, ChartRenderOptions& render) {
  const ScanResult r = scanSeries(linkedCoreApi(), series, ScanSettings{});
  int32_t start = -1, end = -1;  // file bars
  for (const FoundPattern& f : r.patterns)
    if (f.list == QEL_LIST_CONFIRMED && f.items[QEL_ITEM_ACTIVE] == 1.0) {
      // The items count bars from the start of the scanned range, so startBar turns them into file
      // bars: PEND 40 with startBar 100 is file bar 140.
      const int32_t e = static_cast<int32_t>(f.items[QEL_ITEM_PEND]) + r.startBar;
      // Strictly greater, so of two patterns ending on the same bar the first in the list is kept.
      if (e > end) {
        end = e;
        start = static_cast<int32_t>(f.items[QEL_ITEM_PSTART]) + r.startBar;
      }
    }
  // end is still -1 when no active confirmed pattern was found.
  if (end < 0) {
    render.lastBars = 250;
    return;
  }
  render.frameStart = start;
  render.frameEnd = end;
}

}  // namespace

Command setupDemo(CLI::App& app) {
  // The option below writes into this object after setupDemo has returned, so the lambda holds a
  // share of it to keep it alive until the run.
  auto o = std::make_shared<DemoOptions>();
  CLI::App* demo = app.add_subcommand(
      "demo", "Scan the bundled S&P 500 sample (JSON Lines and a table) and chart its newest "
              "confirmed patterns with the KRI and Zorvin Bands studies, into a folder.\n"
              "Example: qelvane demo --out qel-demo");
  demo->add_option("--out", o->out, "Folder for the output files, e.g. --out qel-demo")
      ->capture_default_str();
  return {demo, [o] { return runDemo(*o); }};
}

int runDemo(const DemoOptions& o) {
  const std::string& outDir = o.out;
  const std::string sample = findSample();
  if (sample.empty()) {
    std::cerr << "qelvane: cannot find the bundled sample spx_daily.csv beside the program\n";
    return 2;
  }
  std::error_code ec;
  fs::create_directories(outDir, ec);
  if (ec) {
    std::cerr << "qelvane: cannot create the folder " << outDir << ": " << ec.message() << "\n";
    return 2;
  }
  const fs::path jsonl = fs::path(outDir) / "spx_daily_patterns.jsonl";
  const fs::path table = fs::path(outDir) / "spx_daily_patterns.txt";
  ScanOptions so;
  so.files = {sample};
  so.progress = false;
  int rc = 0;
  for (const auto& [path, asTable] : {std::pair{jsonl, false}, std::pair{table, true}}) {
    qelhost::AtomicFile file(path.string());
    if (!file.ok()) {
      std::cerr << "qelvane: " << file.error() << "\n";
      return 2;
    }
    std::ostream& f = file.stream();
    so.format = asTable ? ScanFormat::table : ScanFormat::jsonl;
    so.outName = path.string();
    const int scanRc = runScan(so, f);
    if (scanRc == 2) return 2;  // said why
    // A scan result of 1 does not stop the demo but stays in the exit code, even if the later
    // steps return 0.
    rc = std::max(rc, scanRc);
    std::string err;
    if (!flushOutput(f, path.string(), err)) {
      std::cerr << "qelvane: " << err << "\n";
      return 2;
    }
    if (!file.commit(err)) {
      std::cerr << "qelvane: " << (err.empty() ? "cannot write " + path.string() : err) << "\n";
      return 2;
    }
  }
  ChartOptions co;
  co.file = sample;
  co.out = (fs::path(outDir) / "spx_daily_chart.png").string();
  co.studies = {"KRI", "Zorvin Bands"};
  demoView(readBarsCsv(sample), co.render);
  std::cout << "Scanned " << sample << "\n";
  std::cout << "Wrote " << fs::absolute(jsonl, ec).string() << "\n";
  std::cout << "Wrote " << fs::absolute(table, ec).string() << "\n";
  const int chartRc = runChart(co);
  if (chartRc != 0) rc = std::max(rc, chartRc);
  return rc;
}

}  // namespace qelhost
