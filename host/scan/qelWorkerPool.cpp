/*
 * Runs a fixed set of child processes over pipes, one per slot. A caller starts a worker in a
 * slot, feeds it with send, marks the end of its input with closeInput, and calls wait repeatedly
 * to collect output. Unconsumed output stays in the slot's buffer between calls, until the worker
 * is reaped or the slot is started again.
 */
#include "host/scan/qelWorkerPool.h"

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qelhost {

WorkerPool::WorkerPool(size_t slots) : slots_(slots) {}

WorkerPool::~WorkerPool() {
  for (size_t k = 0; k < slots_.size(); ++k)
    if (running(k)) {
      // Killed first, so that the reaping does not wait for a worker still at work.
      qelplat::signalProcess(slots_[k].child.pid, SIGKILL);
      reap(k);
    }
}

size_t WorkerPool::alive() const {
  size_t n = 0;
  // Tests the pid, not the process, so a worker that has exited counts until it is reaped.
  for (const Slot& s : slots_) n += s.child.pid > 0 ? 1 : 0;
  return n;
}

std::vector<int> WorkerPool::ourDescriptors() const {
  std::vector<int> fds;
  for (const Slot& s : slots_) {
    if (s.child.in >= 0) fds.push_back(s.child.in);
    if (s.child.out >= 0) fds.push_back(s.child.out);
  }
  return fds;
}

bool WorkerPool::startProgram(size_t slot, const std::vector<std::string>& args) {
  slots_[slot].buffer.clear();
  return qelplat::startProgram(args, slots_[slot].child);
}

bool WorkerPool::startFork(size_t slot, const std::function<int()>& body) {
  slots_[slot].buffer.clear();
  // A fork holding another worker's input would keep that worker from ever seeing its end.
  return qelplat::forkFunction(body, ourDescriptors(), slots_[slot].child);
}

bool WorkerPool::send(size_t slot, const std::string& bytes) {
  const int fd = slots_[slot].child.in;
  if (fd < 0) return false;
  const char* p = bytes.data();
  for (size_t n = bytes.size(); n > 0;) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    // A pipe may take only part of the bytes, so the loop goes on with the rest; a false result
    // can follow a partial write.
    n -= static_cast<size_t>(w);
  }
  return true;
}

void WorkerPool::closeInput(size_t slot) {
  if (slots_[slot].child.in < 0) return;
  ::close(slots_[slot].child.in);
  // Makes a second call harmless: the system may already have given the old number to another
  // file.
  slots_[slot].child.in = -1;
}

void WorkerPool::wait(int timeoutMs, int wake, const std::function<void(size_t, std::string&)>& onData,
                      const std::function<void(size_t, int)>& onEnd) {
  std::vector<pollfd> fds;
  std::vector<size_t> owners;
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  for (size_t k = 0; k < slots_.size(); ++k)
    if (slots_[k].child.out >= 0) {
      fds.push_back({slots_[k].child.out, POLLIN, 0});
      owners.push_back(k);
    }
  // A timeout and an interrupting signal both return here without any callback.
  if (::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs) <= 0) return;
  const size_t first = wake >= 0 ? 1 : 0;
  for (size_t f = first; f < fds.size(); ++f) {
    if (fds[f].revents == 0) continue;
    // With wake given and slots 0 and 2 open, owners is {0, 2}; f = 2 gives owners[1], slot 2.
    const size_t k = owners[f - first];
    Slot& s = slots_[k];
    char buf[65536];
    // One read per ready worker and call; poll reports whatever is left next time.
    const ssize_t r = ::read(s.child.out, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      s.buffer.append(buf, static_cast<size_t>(r));
      onData(k, s.buffer);
      continue;
    }
    // Clears the buffer, so bytes onData left there are gone before onEnd runs.
    const int status = reap(k);
    onEnd(k, status);
  }
}

int WorkerPool::reap(size_t slot) {
  slots_[slot].buffer.clear();
  return qelplat::reap(slots_[slot].child);
}

void WorkerPool::signal(size_t slot, int sig) {
  if (running(slot)) qelplat::signalProcess(slots_[slot].child.pid, sig);
}

void WorkerPool::signalAll(int sig) {
  for (size_t k = 0; k < slots_.size(); ++k) signal(k, sig);
}

}  // namespace qelhost

#else

namespace qelhost {

// No workers in the Windows build.
WorkerPool::WorkerPool(size_t slots) : slots_(slots) {}
WorkerPool::~WorkerPool() = default;

}  // namespace qelhost

#endif
