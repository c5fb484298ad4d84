#pragma once
// qelvane chart: the pattern study and indicator studies over a price file, drawn to PNG or SVG.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "qelChartRenderer.h"
#include "qelInputFile.h"
#include "qelCsv.h"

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
};

Command setupChart(CLI::App& app);
int runChart(const ChartOptions& o);

}  // namespace qelhost
