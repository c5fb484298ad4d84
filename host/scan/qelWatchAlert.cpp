#include "host/scan/qelWatchAlert.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "model/qelPatternTypes.h"
#include "host/io/qelCsv.h"
#include "host/io/qelPrices.h"

extern char** environ;

namespace qelhost {

namespace {

std::string timeText(int64_t t, bool intraday) { return recordStamp(t, intraday); }

const char* kindName(const WatchAlert& a) { return a.confirmed ? "confirmed" : "pending"; }

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The record of an alert whose pattern was not found: who and what, no points or levels.
PatternRecord bareRecord(const WatchAlert& a) {
  PatternRecord r;
  r.symbol = a.symbol;
  r.list = a.confirmed ? QEL_LIST_CONFIRMED : QEL_LIST_PENDING;
  r.type = a.type;
  r.direction = a.direction;
  r.intraday = a.intraday;
  r.decimals = a.decimals;
  r.id = std::nan("");
  r.stop = r.t1 = r.t2 = r.zoneMin = r.zoneMax = std::nan("");
  return r;
}

void jsonString(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

const char* alertPatternName(int32_t type) {
  const qelpat::PatternType* t = qelpat::patternType(type);
  return t != nullptr && t->study != nullptr ? t->study : "Unknown";
}

void fillAlertFromPattern(WatchAlert& a, const FoundPattern& found, const std::vector<Bar>& bars,
                          int32_t startBar) {
  a.record = makeRecord(found, bars, startBar, a.intraday, a.decimals);
  a.record.symbol = a.symbol;
  a.type = a.record.type;
  a.direction = a.record.direction < 0 ? -1 : 1;
  a.levels = true;
}

std::string alertKey(const WatchAlert& a) {
  std::string k = a.confirmed ? "C" : "P";
  k += std::to_string(a.type) + (a.direction > 0 ? "+" : "-");
  if (!a.levels) return k + a.text + "@" + std::to_string(a.time);
  const PatternRecord& r = a.record;
  const int64_t completion = r.hasCompletion() ? r.completionPoint().time : INT64_MAX;
  for (const PatternRecord::Point& p : r.points) {
    if (!p.used || p.bar < 0) continue;
    if (!a.confirmed && p.time >= completion) continue;  // the forming point moves with the bar
    k += p.name;
    k += std::to_string(p.time);
  }
  return k;
}

std::string alertTextLine(const WatchAlert& a) {
  std::string symbol = a.symbol;  // a file name may hold a line end; the line must stay one
  for (char& c : symbol)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  std::string s = formatDateTime(a.time, a.intraday) + "  " + symbol + "  " + kindName(a) + "  " +
                  patternTypeName(a.type) + " " + directionWord(a.direction);
  if (!a.levels) return s + "  (" + a.text + ")";
  const PatternRecord& r = a.record;
  auto price = [&](double v) { return displayPrice(v, a.decimals, a.tickDecimals); };
  if (r.hasCompletion()) s += std::string("  ") + r.completionPoint().name + " " + price(r.completionPoint().price);
  s += "  stop " + price(r.stop) + "  T1 " + price(r.t1) + "  T2 " + price(r.t2);
  if (!a.confirmed && std::isfinite(r.zoneMin) && std::isfinite(r.zoneMax))
    s += "  zone " + price(r.zoneMin) + " to " + price(r.zoneMax);
  if (a.confirmed && r.status != PatternStatus::none) s += "  " + std::string(statusName(r.status));
  return s;
}

std::string alertJsonLine(const WatchAlert& a) {
  std::string s = "{\"date\":";
  jsonString(s, timeText(a.time, a.intraday));
  s += ",\"bar\":" + std::to_string(a.bar) + ",\"file\":";
  jsonString(s, a.file);
  s += ",\"text\":";
  jsonString(s, a.text);
  s += "," + recordJsonFields(a.levels ? a.record : bareRecord(a)) + "}";
  return s;
}

std::vector<std::string> alertEnvironment(const WatchAlert& a) {
  std::vector<std::string> env = {
      "QELVANE_SYMBOL=" + a.symbol,
      "QELVANE_FILE=" + a.file,
      "QELVANE_DATE=" + timeText(a.time, a.intraday),
      "QELVANE_LIST=" + std::string(kindName(a)),
      "QELVANE_TYPE=" + std::string(patternTypeName(a.type)),
      "QELVANE_DIRECTION=" + std::string(directionWord(a.direction)),
      "QELVANE_TEXT=" + a.text,
  };
  if (a.levels) {
    const PatternRecord& r = a.record;
    if (r.hasCompletion()) {
      const PatternRecord::Point& c = r.completionPoint();
      env.push_back("QELVANE_COMPLETION_POINT=" + std::string(1, c.name));
      env.push_back("QELVANE_COMPLETION_DATE=" + timeText(c.time, a.intraday));
      env.push_back("QELVANE_COMPLETION_PRICE=" + dataPrice(c.price, a.decimals));
    }
    env.push_back("QELVANE_STOP=" + dataPrice(r.stop, a.decimals));
    env.push_back("QELVANE_T1=" + dataPrice(r.t1, a.decimals));
    env.push_back("QELVANE_T2=" + dataPrice(r.t2, a.decimals));
    if (r.status != PatternStatus::none) {
      env.push_back("QELVANE_STATUS=" + std::string(statusName(r.status)));
      env.push_back("QELVANE_BARS_SINCE=" + std::to_string(r.barsSince));
    }
    if (std::isfinite(r.zoneMin) && std::isfinite(r.zoneMax)) {
      env.push_back("QELVANE_ZONE_MIN=" + dataPrice(r.zoneMin, a.decimals));
      env.push_back("QELVANE_ZONE_MAX=" + dataPrice(r.zoneMax, a.decimals));
    }
  }
  return env;
}

// ---------------------------------------------------------------- ExecRunner

ExecRunner::ExecRunner(std::vector<std::string> argv, int timeoutMs, int jobs,
                       std::function<void(const std::string&)> report)
    : argv_(std::move(argv)),
      timeoutMs_(std::max(1, timeoutMs)),
      jobs_(std::max(1, jobs)),
      report_(std::move(report)) {}

ExecRunner::~ExecRunner() {
  // Nothing is left behind: commands still running are stopped.
  for (Running& r : running_) {
    ::kill(-r.pid, SIGKILL);
    ::waitpid(r.pid, nullptr, 0);
  }
}

void ExecRunner::submit(std::string input, std::vector<std::string> env, std::string label) {
  // A command slower than the alerts come must not grow the queue without end.
  constexpr size_t kMaxQueued = 1000;
  if (queue_.size() >= kMaxQueued) {
    report_("alert command: " + std::to_string(queue_.size()) +
            " runs are waiting; no run for " + label);
    return;
  }
  queue_.push_back({std::move(input), std::move(label), std::move(env)});
  poll();
}

void ExecRunner::start(Job job) {
  // A socket pair rather than a pipe: writing to a command that is already gone then gives an
  // error instead of a SIGPIPE for the whole program.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    report_("alert command: no pipe for " + job.label + ": " + std::strerror(errno));
    return;
  }
  // Our environment without any QELVANE_ variable of our own caller, then the alert's.
  std::vector<std::string> envText;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "QELVANE_", 8) != 0) envText.emplace_back(*e);
  envText.insert(envText.end(), job.env.begin(), job.env.end());
  std::vector<char*> envp, args;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_adddup2(&fa, 2, 1);  // its output must not mix into the alert lines
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A group of its own, so that a time-out stops whatever it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    report_("alert command " + argv_[0] + " cannot start for " + job.label + ": " +
            std::strerror(rc));
    return;
  }
  // One short line fits the pipe; a command that does not read it must not hold us up.
  ::shutdown(fds[1], SHUT_RD);
  const std::string line = job.input + "\n";
  const ssize_t w = ::send(fds[1], line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)w;
  ::close(fds[1]);
  running_.push_back({pid, nowMs() + timeoutMs_, false, std::move(job.label)});
}

void ExecRunner::poll() {
  const int64_t now = nowMs();
  for (size_t k = 0; k < running_.size();) {
    Running& r = running_[k];
    int status = 0;
    const pid_t got = ::waitpid(r.pid, &status, WNOHANG);
    if (got == r.pid || (got < 0 && errno == ECHILD)) {
      if (r.killed) {
        report_("alert command " + argv_[0] + " took longer than " + std::to_string(timeoutMs_) +
                " ms for " + r.label + "; it was stopped");
      } else if (got == r.pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        report_("alert command " + argv_[0] + " failed with exit code " +
                std::to_string(WEXITSTATUS(status)) + " for " + r.label);
      } else if (got == r.pid && WIFSIGNALED(status)) {
        report_("alert command " + argv_[0] + " was ended by signal " +
                std::to_string(WTERMSIG(status)) + " for " + r.label);
      }
      running_.erase(running_.begin() + static_cast<long>(k));
      continue;
    }
    if (!r.killed && now >= r.deadline) {
      ::kill(-r.pid, SIGKILL);
      r.killed = true;
    }
    ++k;
  }
  while (!queue_.empty() && static_cast<int>(running_.size()) < jobs_) {
    Job job = std::move(queue_.front());
    queue_.pop_front();
    start(std::move(job));
  }
}

int ExecRunner::wakeInMs() const {
  if (running_.empty()) return queue_.empty() ? -1 : 0;
  // Finished commands are noticed by looking; a few milliseconds keeps the slots turning.
  const int64_t now = nowMs();
  int64_t soonest = 10;
  for (const Running& r : running_) soonest = std::min(soonest, std::max<int64_t>(0, r.deadline - now));
  return static_cast<int>(soonest);
}

void ExecRunner::finish() {
  if (!queue_.empty()) {
    report_("alert command: " + std::to_string(queue_.size()) +
            " queued runs dropped at the stop");
    queue_.clear();
  }
  while (!running_.empty()) {
    poll();
    if (!running_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qelhost
