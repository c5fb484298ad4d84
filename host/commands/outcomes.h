#pragma once
// qelvane outcomes: how the confirmed patterns of price files played out, replayed bar by bar.
#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

#include "host/commands/commands.h"
#include "host/io/qelCsv.h"
#include "host/io/qelInputFile.h"
#include "host/io/qelMemoryBudget.h"

namespace qelhost {

struct OutcomesOptions {
  std::vector<std::string> files;
  int bars = 0;  // the newest N bars; 0 = the whole file
  double timeoutFactor = 3;
  int timeoutBars = 0;
  std::string by;  // "" or "symbol"
  bool table = false, csv = false, json = false;
  std::string patternsFile;
  std::string image;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> sets;
  uint64_t maxFileSize = 0;  // 0: half of a job's share of maxMemory
  uint64_t maxMemory = defaultMaxMemory();
  CsvOptions reading;  // how the files are read
};

Command setupOutcomes(CLI::App& app);
// Prints the table (or CSV or JSON) to `out`; 1 when a file failed, 2 for bad options or when
// an output could not be written.
int runOutcomes(const OutcomesOptions& o, std::ostream& out);

}  // namespace qelhost
