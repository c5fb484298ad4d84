#pragma once
// qelvane watch: follows growing price files and prints an alert when the pattern study raises
// one, with what a trader needs to act on; optionally runs a command per alert.
#include <string>
#include <vector>

#include "host/commands/commands.h"
#include "host/io/qelCsv.h"

namespace qelhost {

struct WatchOptions {
  std::vector<std::string> paths;
  std::string plugin;
  std::string study = "scsf_QELSetup";
  int bars = 1000;
  std::string format = "text";
  int pollMs = 0;  // 0: file-system events
  std::string clock = "wall";
  std::vector<std::string> inputs;
  float tickSize = 0;
  bool repeat = false;
  std::vector<std::string> exec;  // the command and its arguments
  double execTimeout = 10;        // seconds
  int execJobs = 4;
  int jobs = 4;  // worker processes
  std::vector<Timeframe> timeframes;  // --timeframe: at most one
};

// Everything after "--exec" belongs to the command, dashes included, so it is taken off the
// command line here, before the options are parsed (argc shrinks).
Command setupWatch(CLI::App& app, int& argc, char** argv);
int runWatch(const WatchOptions& o);

}  // namespace qelhost
