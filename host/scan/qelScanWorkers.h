#pragma once
// A scan on worker processes. qelcore runs one pattern-engine call at a time per process (one
// lock for the whole family), so engines run side by side only in processes of their own: each
// worker is a copy of the program in worker mode with its own qelcore. The parent hands out the
// files, largest first, one at a time to whichever worker is free, and gives the results back in
// file order. A worker that dies is reported for the file it had, and a new one takes its place.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/scan/qelScanPool.h"
#include "host/scan/qelWorkerPool.h"

namespace qelhost {

// True where the program can start copies of itself as workers.
bool scanWorkersSupported();

// What a worker does with one file: scan it as the in-process scan does.
using ScanOneFile = std::function<ScanPool::Result(const std::string& path)>;

class ScanWorkers {
 public:
  // Starts up to `workers` workers. With `scanFile`, and while the caller's is the process's
  // only thread, they are forks of this process that run `scanFile`; otherwise, and for every
  // worker started later, copies of the program run with `workerArgs` (argv[0] first; the
  // program itself is started, whatever argv[0] says).
  ScanWorkers(const std::vector<std::string>& files, std::vector<std::string> workerArgs, int workers,
              const ScanOneFile& scanFile = {});
  ~ScanWorkers();
  ScanWorkers(const ScanWorkers&) = delete;
  ScanWorkers& operator=(const ScanWorkers&) = delete;

  // Waits for file k and hands over its result.
  ScanPool::Result take(size_t k);

 private:
  struct Worker {
    bool feeding = false;      // its standard input is open
    std::deque<size_t> files;  // handed to it, in the order it scans them: it is on the first
  };

  bool spawn(size_t slot);
  void dispatch();
  void hand(size_t slot, size_t depth);
  void readResults(size_t slot, std::string& buffer);
  void gone(size_t slot, int status);
  void finish(size_t k, ScanPool::Result r);

  std::vector<std::string> files_;
  std::vector<std::string> args_;
  std::deque<size_t> order_;  // the files still to hand out, largest first
  std::vector<Worker> workers_;
  std::unique_ptr<WorkerPool> pool_;
  std::vector<ScanPool::Result> results_;
  std::vector<char> done_;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread dispatcher_;
};

// The worker's side: reads files to scan from standard input and writes each result to standard
// output, until standard input ends.
int runScanWorker(const ScanOneFile& scanFile);

}  // namespace qelhost
