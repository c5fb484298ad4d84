#pragma once
// qelvane watch: follows growing price files and prints an alert when the pattern study raises
// one, with what a trader needs to act on; optionally runs a command and posts to webhooks per
// alert.
#include <cstdint>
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
  std::vector<std::string> alerts = {"confirmed", "pending"};  // kinds raised
  std::vector<std::string> exec;  // the command and its arguments
  double execTimeout = 10;        // seconds
  double execGrace = 5;           // seconds between SIGTERM and SIGKILL at the stop
  int execJobs = 4;
  int jobs = 4;  // worker processes
  std::vector<Timeframe> timeframes;  // --timeframe: at most one
  int settleMs = 200;
  std::string state;  // file of stamps and alert keys kept across restarts
  uint64_t maxFileSize = UINT64_MAX;
  std::vector<std::string> webhooks, webhookHeaders;
  std::string webhookTemplate;  // file
  int webhookRetries = 3;
  double webhookTimeout = 10;  // seconds per request
  // A worker process: "SLOT/COUNT" and the main process's id; its arguments for the others.
  std::string workerSlot;
  long parentPid = 0;
  std::vector<std::string> workerArgs;
};

// Everything after "--exec" belongs to the command, dashes included, so it is taken off the
// command line here, before the options are parsed (argc shrinks).
Command setupWatch(CLI::App& app, int& argc, char** argv);
int runWatch(const WatchOptions& o);

// The guard that runs each alert command is this program started again; it is recognised before
// any other reading of the command line. Its exit code, or -1 when this is not the guard.
int runCommandGuardIfAsked(int argc, char** argv);

}  // namespace qelhost
