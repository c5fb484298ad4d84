#pragma once
// qelvane scan: price files through the pattern engines of the linked qelcore.
#include <algorithm>
#include <iosfwd>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"

namespace qelhost {

struct ScanOptions {
  std::vector<std::string> files;
  int bars = 1000;
  bool table = false;
  int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool progress = true;
  bool everyBar = false;
  std::vector<std::string> sets;
};

Command setupScan(CLI::App& app);
// Prints the patterns of every file to `out` in the order of the files; 1 when a file failed.
int runScan(const ScanOptions& o, std::ostream& out);

}  // namespace qelhost
