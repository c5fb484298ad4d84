#pragma once
// qelvane scan: price files through the pattern engines of the linked qelcore.
#include <algorithm>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

#include "host/commands/commands.h"
#include "host/io/qelInputFile.h"
#include "host/io/qelMemoryBudget.h"
#include "host/io/qelCsv.h"
#include "host/scan/qelScanOutput.h"

namespace qelhost {

struct ScanOptions {
  std::vector<std::string> files;
  int bars = 1000;
  ScanFormat format = ScanFormat::jsonl;
  ScanFilter filter;
  bool sortNewest = false;
  CsvOptions csv;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool progress = true;
  bool everyBar = false;
  std::vector<std::string> sets;
  uint64_t maxFileSize = 0;  // 0: half of a job's share of maxMemory
  uint64_t maxMemory = defaultMaxMemory();
  std::string outName = "standard output";  // for messages about `out`
  bool worker = false;  // scan the files named on standard input for a parent scan (--jobs > 1)
};

Command setupScan(CLI::App& app);
// Prints the patterns of every file to `out` in the order of the files; 1 when a file failed,
// 2 when `out` could not be written.
int runScan(const ScanOptions& o, std::ostream& out);

}  // namespace qelhost
