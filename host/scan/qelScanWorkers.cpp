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
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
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

std::string selfPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string howItEnded(int status) {
  char buf[96];
  if (WIFSIGNALED(status))
    std::snprintf(buf, sizeof buf, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  else if (WIFEXITED(status))
    std::snprintf(buf, sizeof buf, "exited with %d", WEXITSTATUS(status));
  else
    std::snprintf(buf, sizeof buf, "stopped");
  return buf;
}

// True while the calling thread is the process's only one: a fork then copies no lock that
// another thread holds.
bool onlyThread() {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The fields after the command name (which may hold spaces); the 18th of them is the number
  // of threads.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return false;
  for (int field = 0; field < 18 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
  return p != nullptr && std::strtol(p + 1, nullptr, 10) == 1;
}

}  // namespace

bool scanWorkersSupported() { return !selfPath().empty(); }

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
  // Before the dispatcher starts, so that this is still the only thread. Each gets its first file
  // at once, to start on it while the next is forked. A worker that cannot be forked is started
  // as a program by the dispatcher.
  if (scanFile && onlyThread()) {
    // A worker dead before it read its file must not end this thread by SIGPIPE; the dispatcher
    // finds it gone.
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    for (Worker& w : workers_) {
      if (!forkWorker(w, scanFile)) break;
      hand(w, 1);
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

bool ScanWorkers::spawn(Worker& w) {
  w = Worker{};
  const std::string exe = selfPath();
  int in[2], out[2];
  if (exe.empty() || ::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // This thread blocks SIGPIPE; the worker starts with no signal blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (std::string& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return adoptPipes(w, rc == 0, pid, in, out);
}

bool ScanWorkers::forkWorker(Worker& w, const ScanOneFile& scanFile) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  // What is buffered goes out once, not once more from each copy.
  std::fflush(nullptr);
  // No signal reaches the copy before it has the dispositions a new program would have: a
  // handler of this process must not run in it, nor a stop get lost in between.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa {};
      if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &sa) != 0) continue;
      if ((sa.sa_flags & SA_SIGINFO) == 0 && (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN)) continue;
      std::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Only its own pipes: a copy holding another worker's input would keep that worker from
    // ever seeing the end of it.
    for (const Worker& o : workers_)
      if (o.pid > 0) {
        ::close(o.in);
        ::close(o.out);
      }
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0) ::_exit(2);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    int rc = 2;
    try {
      rc = runScanWorker(scanFile);
    } catch (...) {
    }
    // Nothing of the parent's (its buffers, its exit handlers) runs again here.
    ::_exit(rc);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return adoptPipes(w, pid >= 0, pid, in, out);
}

// The child has the other ends of the pipes; ours become the worker's, or go when it did not start.
bool ScanWorkers::adoptPipes(Worker& w, bool started, int pid, const int in[2], const int out[2]) {
  ::close(in[0]);
  ::close(out[1]);
  if (!started) {
    ::close(in[1]);
    ::close(out[0]);
    return false;
  }
  w.pid = pid;
  w.in = in[1];
  w.out = out[0];
  return true;
}

void ScanWorkers::hand(Worker& w, size_t depth) {
  if (w.in < 0) return;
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
    ::close(w.in);
    w.in = -1;
    return;
  }
  // A worker that died before it read this shows up as the end of its output.
  writeAll(w.in, frames.data(), frames.size());
}

void ScanWorkers::gone(Worker& w) {
  int status = 0;
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (w.in >= 0) ::close(w.in);
  ::close(w.out);
  std::deque<size_t> had = std::move(w.files);
  w = Worker{};
  if (had.empty()) return;
  // It was on the first of its files; the ones waiting behind it go to other workers.
  const size_t k = had.front();
  order_.insert(order_.begin(), had.begin() + 1, had.end());
  if (done_[k]) return;
  ScanPool::Result r;
  r.failed = true;
  r.errors = "qelvane: " + files_[k] + ": the scan worker " + howItEnded(status) + " before the file was done\n";
  finish(k, std::move(r));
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
  auto start = [&](Worker& w) {
    if (order_.empty()) return;
    if (!spawn(w)) return;
    hand(w, 1);
  };
  // One file each first, so that the largest go to different workers (the forked ones have theirs).
  for (Worker& w : workers_)
    if (w.pid <= 0) start(w);
  for (Worker& w : workers_)
    if (w.pid > 0) hand(w, 2);

  std::vector<pollfd> fds;
  std::vector<Worker*> owners;
  for (;;) {
    fds.clear();
    owners.clear();
    for (Worker& w : workers_)
      if (w.pid > 0) {
        fds.push_back({w.out, POLLIN, 0});
        owners.push_back(&w);
      }
    if (fds.empty()) {
      if (!order_.empty()) {
        // No worker could be started: nothing else will scan these files.
        failRest(std::string("cannot start a scan worker: ") + std::strerror(errno));
      }
      break;
    }
    const int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t f = 0; f < fds.size(); ++f) {
      if (fds[f].revents == 0) continue;
      Worker& w = *owners[f];
      char buf[65536];
      const ssize_t r = ::read(w.out, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        gone(w);
        start(w);  // a new worker for the files still to come
        continue;
      }
      w.buffer.append(buf, static_cast<size_t>(r));
      // Every complete result in the buffer.
      for (;;) {
        const size_t eol = w.buffer.find('\n');
        if (eol == std::string::npos) break;
        size_t k = 0, bars = 0, textLen = 0, errLen = 0;
        int failed = 0;
        if (std::sscanf(w.buffer.c_str(), "R %zu %d %zu %zu %zu", &k, &failed, &bars, &textLen, &errLen) != 5 ||
            w.files.empty() || k != w.files.front()) {
          ::kill(w.pid, SIGKILL);  // not a worker of ours: its file is reported when it is gone
          break;
        }
        if (w.buffer.size() < eol + 1 + textLen + errLen) break;
        ScanPool::Result res;
        res.failed = failed != 0;
        res.bars = bars;
        res.text = w.buffer.substr(eol + 1, textLen);
        res.errors = w.buffer.substr(eol + 1 + textLen, errLen);
        w.buffer.erase(0, eol + 1 + textLen + errLen);
        w.files.pop_front();
        finish(k, std::move(res));
        hand(w, 2);
      }
    }
  }
  for (Worker& w : workers_)
    if (w.pid > 0) gone(w);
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
