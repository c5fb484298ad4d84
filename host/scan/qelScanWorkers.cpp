#include "host/scan/qelScanWorkers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>

#if !defined(_WIN32)
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>
#endif

namespace qelhost {

// Frames on the pipes. To a worker: "INDEX PATH-BYTES\n" and the path. From a worker:
// "R INDEX FAILED BARS TEXT-BYTES ERROR-BYTES\n", the text, the error text.

#if defined(_WIN32)

bool scanWorkersSupported() { return false; }
ScanWorkers::ScanWorkers(const std::vector<std::string>&, std::vector<std::string>, int, const ScanOneFile&) {}
ScanWorkers::~ScanWorkers() = default;
ScanPool::Result ScanWorkers::take(size_t) { return {}; }
int runScanWorker(const ScanOneFile&) { return 2; }

#else

namespace {

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Buffered reading of the frames on a pipe: one read for whatever is waiting, not one per byte.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}

  // A line of at most `max` bytes, without its newline; false at the end of the input.
  bool line(std::string& out, size_t max = 64) {
    out.clear();
    for (char c; out.size() <= max;) {
      if (!get(&c, 1)) return false;
      if (c == '\n') return true;
      out.push_back(c);
    }
    return false;
  }

  bool get(char* p, size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !fill()) return false;
      const size_t k = std::min(n, len_ - pos_);
      std::memcpy(p, buf_ + pos_, k);
      pos_ += k;
      p += k;
      n -= k;
    }
    return true;
  }

 private:
  bool fill() {
    for (;;) {
      const ssize_t r = ::read(fd_, buf_, sizeof buf_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      pos_ = 0;
      len_ = static_cast<size_t>(r);
      return true;
    }
  }

  int fd_;
  char buf_[8192];
  size_t pos_ = 0, len_ = 0;
};

}  // namespace

bool scanWorkersSupported() { return !qelplat::selfExecutable().empty(); }

ScanWorkers::ScanWorkers(const std::vector<std::string>& files, std::vector<std::string> workerArgs,
                         int workers, const ScanOneFile& scanFile)
    : files_(files), args_(std::move(workerArgs)), results_(files.size()), done_(files.size(), 0) {
  std::vector<size_t> order(files_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<uintmax_t> sizes(files_.size(), 0);
  for (size_t k = 0; k < files_.size(); ++k) {
    std::error_code ec;
    const uintmax_t s = std::filesystem::file_size(files_[k], ec);
    sizes[k] = ec ? 0 : s;
  }
  // The largest files first, so that none is left running alone at the end.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  order_.assign(order.begin(), order.end());
  workers_.resize(static_cast<size_t>(std::clamp<long>(workers, 1, static_cast<long>(std::max<size_t>(files_.size(), 1)))));
  pool_ = std::make_unique<WorkerPool>(workers_.size());
  // Before the dispatcher starts, so that this is still the only thread. Each gets its first file
  // at once, to start on it while the next is forked. A worker that cannot be forked is started
  // as a program by the dispatcher.
  if (scanFile && qelplat::onlyThread()) {
    // A worker dead before it read its file must not end this thread by SIGPIPE; the dispatcher
    // finds it gone.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    for (size_t k = 0; k < workers_.size(); ++k) {
      if (!pool_->startFork(k, [&scanFile] { return runScanWorker(scanFile); })) break;
      workers_[k].feeding = true;
      hand(k, 1);
    }
    sigset_t pending;
    const timespec now{};
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) && !sigismember(&old, SIGPIPE))
      sigtimedwait(&pipeSignal, nullptr, &now);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  dispatcher_ = std::thread([this] { dispatch(); });
}

ScanWorkers::~ScanWorkers() {
  if (dispatcher_.joinable()) dispatcher_.join();
}

ScanPool::Result ScanWorkers::take(size_t k) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return done_[k] != 0; });
  return std::move(results_[k]);
}

void ScanWorkers::finish(size_t k, ScanPool::Result r) {
  {
    std::lock_guard<std::mutex> lock(m_);
    results_[k] = std::move(r);
    done_[k] = 1;
  }
  cv_.notify_all();
}

bool ScanWorkers::spawn(size_t slot) {
  workers_[slot] = Worker{};
  if (!pool_->startProgram(slot, args_)) return false;
  workers_[slot].feeding = true;
  return true;
}

void ScanWorkers::hand(size_t slot, size_t depth) {
  Worker& w = workers_[slot];
  if (!w.feeding) return;
  // A second file waits in the pipe while many are left, so that a worker done with one goes on
  // without waiting for the round trip to this thread; near the end one at a time, so that no
  // file waits behind another while a worker is idle.
  if (order_.size() <= 2 * workers_.size()) depth = 1;
  std::string frames;
  while (w.files.size() < depth && !order_.empty()) {
    const size_t k = order_.front();
    order_.pop_front();
    const std::string& path = files_[k];
    frames += std::to_string(k) + " " + std::to_string(path.size()) + "\n" + path;
    w.files.push_back(k);
  }
  if (w.files.empty()) {
    // Nothing left: the end of its input lets the worker finish.
    pool_->closeInput(slot);
    w.feeding = false;
    return;
  }
  // A worker that died before it read this shows up as the end of its output.
  pool_->send(slot, frames);
}

void ScanWorkers::gone(size_t slot, int status) {
  Worker& w = workers_[slot];
  std::deque<size_t> had = std::move(w.files);
  w = Worker{};
  if (had.empty()) return;
  // It was on the first of its files; the ones waiting behind it go to other workers.
  const size_t k = had.front();
  order_.insert(order_.begin(), had.begin() + 1, had.end());
  if (done_[k]) return;
  ScanPool::Result r;
  r.failed = true;
  r.errors = "qelvane: " + files_[k] + ": the scan worker " + qelplat::describeEnd(status) +
             " before the file was done\n";
  finish(k, std::move(r));
}

// Every complete result in the worker's output.
void ScanWorkers::readResults(size_t slot, std::string& buffer) {
  Worker& w = workers_[slot];
  for (;;) {
    const size_t eol = buffer.find('\n');
    if (eol == std::string::npos) break;
    size_t k = 0, bars = 0, textLen = 0, errLen = 0;
    int failed = 0;
    if (std::sscanf(buffer.c_str(), "R %zu %d %zu %zu %zu", &k, &failed, &bars, &textLen, &errLen) != 5 ||
        w.files.empty() || k != w.files.front()) {
      pool_->signal(slot, SIGKILL);  // not a worker of ours: its file is reported when it is gone
      break;
    }
    if (buffer.size() < eol + 1 + textLen + errLen) break;
    ScanPool::Result res;
    res.failed = failed != 0;
    res.bars = bars;
    res.text = buffer.substr(eol + 1, textLen);
    res.errors = buffer.substr(eol + 1 + textLen, errLen);
    buffer.erase(0, eol + 1 + textLen + errLen);
    w.files.pop_front();
    finish(k, std::move(res));
    hand(slot, 2);
  }
}

void ScanWorkers::dispatch() {
  // A worker that dies makes writes to its pipe fail; that must not end the program.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  auto failRest = [&](const std::string& why) {
    for (; !order_.empty(); order_.pop_front()) {
      ScanPool::Result r;
      r.failed = true;
      r.errors = "qelvane: " + files_[order_.front()] + ": " + why + "\n";
      finish(order_.front(), std::move(r));
    }
  };
  auto start = [&](size_t slot) {
    if (order_.empty()) return;
    if (!spawn(slot)) return;
    hand(slot, 1);
  };
  // One file each first, so that the largest go to different workers (the forked ones have theirs).
  for (size_t k = 0; k < workers_.size(); ++k)
    if (!pool_->running(k)) start(k);
  for (size_t k = 0; k < workers_.size(); ++k)
    if (pool_->running(k)) hand(k, 2);

  while (pool_->alive() > 0)
    pool_->wait(-1, -1, [&](size_t slot, std::string& buffer) { readResults(slot, buffer); },
                [&](size_t slot, int status) {
                  gone(slot, status);
                  start(slot);  // a new worker for the files still to come
                });
  // No worker could be started: nothing else will scan these files.
  if (!order_.empty()) failRest(std::string("cannot start a scan worker: ") + std::strerror(errno));
}

int runScanWorker(const ScanOneFile& scanFile) {
#if defined(__GLIBC__)
  // Memory one file's engine freed stays for the next (up to 64 MB), not given back and faulted
  // in again.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
  FrameReader in(0);
  std::string head;
  while (in.line(head)) {
    size_t k = 0, len = 0;
    if (std::sscanf(head.c_str(), "%zu %zu", &k, &len) != 2 || len > (1u << 20)) return 2;
    std::string path(len, '\0');
    if (!in.get(path.data(), len)) return 2;
    const ScanPool::Result r = scanFile(path);
    std::string frame = "R " + std::to_string(k) + " " + (r.failed ? "1" : "0") + " " +
                        std::to_string(r.bars) + " " + std::to_string(r.text.size()) + " " +
                        std::to_string(r.errors.size()) + "\n";
    frame += r.text;
    frame += r.errors;
    if (!writeAll(1, frame.data(), frame.size())) return 2;
  }
  return 0;
}

#endif

}  // namespace qelhost
