#pragma once
// qelvane chart: the pattern study and indicator studies over a price file, drawn to PNG or SVG.
#include <cstdint>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/render/qelChartRenderer.h"
#include "host/io/qelCsv.h"
#include "host/runtime/qelHost.h"
#include "host/io/qelInputFile.h"
#include "host/scan/qelScan.h"

namespace qelhost {

struct ChartOptions {
  std::string file, out, plugin;
  std::vector<std::string> studies;
  std::vector<std::string> inputs;  // [STUDY.]N=VALUE
  std::vector<std::string> sets;    // [STUDY.]NAME=VALUE
  CsvOptions csv;
  bool noPatterns = false;
  float tickSize = 0;
  ChartRenderOptions render;
  std::string theme = "light";
  std::string from, to;   // dates of the first and last bar in view ("" = not given)
  bool lastGiven = false;  // --last was on the command line
  uint64_t maxFileSize = defaultMaxFileSize();
  bool eachPattern = false;  // one picture per confirmed and pending pattern into the folder -o
  double pattern = -1;       // the ID of the one pattern to draw (-1 = none)
  std::string others = "faint";  // the other patterns on a pattern's picture: faint or none
};

Command setupChart(CLI::App& app);
int runChart(const ChartOptions& o);

// A confirmed or pending pattern the chart's pattern study draws, with its bars on the chart.
struct ChartedPattern {
  int32_t list = 0;  // QEL_LIST_CONFIRMED or QEL_LIST_PENDING
  double id = 0;
  int32_t type = 0, direction = 0;  // type code; 1 bullish, -1 bearish
  int32_t startBar = 0, endBar = 0;  // chart bars
  int64_t startTime = 0, endTime = 0;
  double d = 0, stop = 0, t1 = 0, t2 = 0;  // completion point's price, stop and targets
};
// The engine settings the pattern study `study` sends from its inputs, and the bars it scans.
ScanSettings scanSettingsOfStudy(const StudyInstance& study);
// The visible confirmed and pending patterns of the pattern study `study` on `chart`, found over
// the chart's bars with the engine settings the study's inputs send; newest end first.
std::vector<ChartedPattern> chartedPatterns(const Chart& chart, const StudyInstance& study, std::string& error);

}  // namespace qelhost
