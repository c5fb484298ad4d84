#pragma once
// Worker processes for the scan and the watch: each slot holds a process whose standard input
// and output are pipes to us. A worker is a copy of the program started afresh (or, for the
// scan's first workers, a fork made while this is the only thread), so that no state, handler or
// destructor of this process runs in it. The pool only starts, feeds, reads and reaps them; what
// the bytes mean is the caller's. Workers that outlive the pool are killed and reaped.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/qelProcess.h"

namespace qelhost {

class WorkerPool {
 public:
  explicit WorkerPool(size_t slots);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const { return slots_.size(); }
  bool running(size_t slot) const { return slots_[slot].child.pid > 0; }
  pid_t pid(size_t slot) const { return slots_[slot].child.pid; }
  size_t alive() const;

  // Starts slot's worker as a copy of the program run with `args` (argv[0] first).
  bool startProgram(size_t slot, const std::vector<std::string>& args);
  // Starts it as a fork running `body` (while this is the process's only thread).
  bool startFork(size_t slot, const std::function<int()>& body);
  // Writes to the worker's standard input; false when it is gone.
  bool send(size_t slot, const std::string& bytes);
  void closeInput(size_t slot);
  // Waits up to `timeoutMs` (-1: no limit) for output of any worker or for `wake` (when >= 0) to be
  // readable. Hands new bytes to `onData(slot, buffer)`, which takes what it can from the buffer;
  // a worker whose output ends is reaped and given to `onEnd(slot, wait status)`.
  void wait(int timeoutMs, int wake, const std::function<void(size_t, std::string&)>& onData,
            const std::function<void(size_t, int)>& onEnd);
  // Reaps slot's worker (closing its pipes first): its wait status.
  int reap(size_t slot);
  void signal(size_t slot, int sig);
  void signalAll(int sig);

 private:
  struct Slot {
    qelplat::Child child;
    std::string buffer;
  };
  std::vector<int> ourDescriptors() const;
  std::vector<Slot> slots_;
};

}  // namespace qelhost
