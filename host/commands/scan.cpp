#include "commands/scan.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "commands/common.h"
#include "qelOutput.h"
#include "qelScan.h"
#include "qelScanLinked.h"
#include "qelScanPool.h"
#include "qelScanWorkers.h"

namespace fs = std::filesystem;

namespace qelhost {

Command setupScan(CLI::App& app) {
  auto o = std::make_shared<ScanOptions>();
  CLI::App* scan = app.add_subcommand(
      "scan", "Scan price files with the pattern engine and print the confirmed, pending and "
              "potential patterns as JSON Lines (or a table), in the order of the files whatever "
              "--jobs is. A file that fails is reported on standard error, the others go on, and "
              "the exit code is 1.\n"
              "Example: qelvane scan data/ ../prices/aapl.csv --table --set gartley=no");
  scan->add_option("files", o->files,
                   "Price files, or folders whose .csv files are scanned in name order, e.g. "
                   "data/spx_daily.csv prices/")
      ->required();
  scan->add_option("--bars", o->bars,
                   "Scan the newest N bars of each file, as the study's \"Total Bars To Use\", "
                   "e.g. --bars 2000")
      ->check(CLI::Range(1, 100000000))
      ->capture_default_str();
  scan->add_flag("--table", o->table,
                 "Print a readable table (symbol, list, pattern, direction, shown, start, end, D, "
                 "stop, T1, T2) instead of JSON Lines, e.g. --table");
  scan->add_option("--jobs", o->jobs,
                   "Worker processes (default: the number of cores), each with engines of its own; "
                   "they take the files largest first; one file alone is parsed in pieces on as "
                   "many threads; the output is the same for any number, e.g. --jobs 4")
      ->check(CLI::Range(1, 1024));
  // A copy of the program started by a scan with --jobs above 1; not for users.
  scan->add_flag("--worker", o->worker)->group("");
  scan->add_flag("--every-bar", o->everyBar,
                 "Scan after every bar as a live chart does, instead of once after loading the "
                 "history as a chart does when it opens, e.g. --every-bar");
  scan->add_option("--set", o->sets,
                   "Engine setting NAME=VALUE, repeatable, e.g. --set gartley=no --set "
                   "max-length=500 --set potential-logic=1 --set strict-atrs=2.5. Switches take "
                   "yes/no: bullish, bearish, potential, pending, abcd, butterfly, crab, gartley, "
                   "bat, 5-0, shark, hide-inside, strict-abcd, ac-filter, bd-filter, deep-crab, "
                   "alt-bat. Numbers: potential-logic (1 C is formed, 2 B/C midpoint exceeded, 3 B "
                   "exceeded; 3), strict-atrs (0.1-20; 1.5), points-shared (0-4; 2), min-length "
                   "(20-3000; 30), max-length (20-3000; 300)");
  scan->add_option("--max-file-size", o->maxFileSize,
                   "Largest price file read, in bytes; a larger one is refused unread (default: a "
                   "quarter of this machine's memory), e.g. --max-file-size 2000000000")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  return {scan, [o] { return runScan(*o, std::cout); }};
}

int runScan(const ScanOptions& o, std::ostream& out) {
  const CoreApi api = linkedCoreApi();
  ScanSettings settings;
  settings.bars = o.bars;
  settings.everyBar = o.everyBar;
  std::string error;
  if (!applySettings(settings, o.sets, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  if (std::string error; !checkSettings(settings, error)) {
    std::cerr << "qelvane: " << error << "\n";
    return 2;
  }
  if (o.worker) {
    return runScanWorker([&](const std::string& path) {
      ScanPool one({path}, api, settings, o.table, 1, ScanPool::SeriesJob{}, o.maxFileSize);
      return one.take(0);
    });
  }
  const std::vector<std::string> files = expandInputs(o.files);
  const int jobs = std::max(1, o.jobs);
  // Several files on several jobs: worker processes, since one process runs one engine call at a
  // time. One job, or one file (parsed in pieces on threads), stays in this process.
  std::unique_ptr<ScanWorkers> workers;
  std::unique_ptr<ScanPool> pool;
  if (jobs > 1 && files.size() > 1 && scanWorkersSupported()) {
    std::vector<std::string> args = programArguments();
    args.push_back("--worker");
    workers = std::make_unique<ScanWorkers>(files, std::move(args), jobs);
  } else {
    pool = std::make_unique<ScanPool>(files, api, settings, o.table, jobs, ScanPool::SeriesJob{}, o.maxFileSize);
  }
  // Results go out in the order of the files, whatever order the workers finish in.
  const bool progress = o.progress && isatty(2);
  const auto t0 = std::chrono::steady_clock::now();
  size_t barsDone = 0;
  int failed = 0;
  std::string writeError;
  for (size_t k = 0; k < files.size(); ++k) {
    const ScanPool::Result job = workers ? workers->take(k) : pool->take(k);
    if (progress) std::cerr << "\r\033[K";
    std::cerr << job.errors;
    failed += job.failed ? 1 : 0;
    errno = 0;  // for the reason of a failed write
    out << job.text;
    // Nothing more can reach a stream that failed once: stop reporting files into it.
    if (!flushOutput(out, o.outName, writeError)) break;
    barsDone += job.bars;
    if (progress) {
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double left = secs / static_cast<double>(k + 1) * static_cast<double>(files.size() - k - 1);
      char buf[160];
      std::snprintf(buf, sizeof buf, "[%zu/%zu files] %.0f bars/s, %.0f s left", k + 1, files.size(),
                    secs > 0 ? static_cast<double>(barsDone) / secs : 0.0, left);
      std::cerr << buf << std::flush;
    }
  }
  if (progress) std::cerr << "\r\033[K" << std::flush;
  if (!writeError.empty()) {
    std::cerr << "qelvane: " << writeError << "\n";
    return 2;
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace qelhost
