#pragma once
// qelvane replay: a price file as live data, with intrabar ticks and the simulated clock.
#include <cstdint>
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/io/qelInputFile.h"
#include "host/io/qelCsv.h"

namespace qelhost {

struct ReplayOptions {
  std::string file;
  std::string plugin;
  std::string study = "scsf_QELSetup";
  int ticks = 4;
  int64_t live = 500;
  float tickSize = 0;
  std::vector<std::string> inputs;
  uint64_t maxFileSize = defaultMaxFileSize();
  CsvOptions csv;
};

Command setupReplay(CLI::App& app);
int runReplay(const ReplayOptions& o);

}  // namespace qelhost
