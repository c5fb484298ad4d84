#pragma once
// qelvane values: every output line of the chosen studies, per bar, as CSV, computed through the
// host and the plug-in as a chart computes them.
#include <iosfwd>
#include <cstdint>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/io/qelCsv.h"
#include "host/io/qelInputFile.h"

namespace qelhost {

struct ValuesOptions {
  std::string file, plugin;
  std::vector<std::string> studies;
  std::vector<std::string> inputs;  // [STUDY.]NAME=VALUE or [STUDY.]N=VALUE
  CsvOptions csv;
  uint64_t maxFileSize = defaultMaxFileSize();
  float tickSize = 0;
};

Command setupValues(CLI::App& app);
// Writes the CSV to `out`: Date, Open, High, Low, Close (and Volume when the file has it), then
// one column per output line; a line's cells are empty before the bar its study draws from.
int runValues(const ValuesOptions& o, std::ostream& out);
// The same for each of several timeframes (--timeframe 1h,4h): one header with a timeframe
// column first, then each timeframe's rows.
int runValuesByTimeframe(const ValuesOptions& o, std::ostream& out);

}  // namespace qelhost
