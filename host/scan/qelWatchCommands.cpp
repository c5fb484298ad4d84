/*
 * Runs alert commands as child processes in a bounded number of slots, fed from a first-in,
 * first-out queue. Nothing here works in the background: a queued job starts, a finished one is
 * reaped and a late one is killed only while submit, poll, finish or stop is being called, so the
 * caller must keep calling poll, paced by wakeInMs. A job moves from queue_ to running_ when it
 * starts and leaves running_ once its process has ended. Results reach the caller only through the
 * report_ callback.
 */
#include "host/scan/qelWatchCommands.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/qelProcess.h"

extern char** environ;

namespace qelhost {

namespace {

// The steady clock keeps deadlines right when the wall clock is set forward or back.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// At least one slot is forced, since with none poll would start nothing and finish would loop for
// ever on a filled queue.
ExecRunner::ExecRunner(std::vector<std::string> argv, int timeoutMs, int jobs,
                       std::function<void(const std::string&)> report, std::string guard)
    : argv_(std::move(argv)),
      guard_(std::move(guard)),
      timeoutMs_(std::max(1, timeoutMs)),
      jobs_(std::max(1, jobs)),
      report_(std::move(report)) {}

// Each kill is followed by a wait, so that the ended process is also reaped. Jobs still queued
// vanish without a report; stop is the call that reports them.
ExecRunner::~ExecRunner() {
  for (Running& r : running_) {
    qelplat::signalGroup(r.pid, SIGKILL);
    qelplat::waitFor(r.pid);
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
  // Polling at once starts the job now if a slot is free.
  poll();
}

void ExecRunner::start(Job job) {
  // Our environment without any QELVANE_ variable of our own caller, then the alert's.
  std::vector<std::string> env;
  // An alert sets some variables only when its pattern was found, so an inherited QELVANE_STOP
  // would otherwise pass for this alert's own.
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "QELVANE_", 8) != 0) env.emplace_back(*e);
  env.insert(env.end(), job.env.begin(), job.env.end());
  pid_t pid = -1;
  std::string error;
  if (!qelplat::startGuardedCommand(guard_, argv_, env, job.input + "\n", graceMs_, pid, error)) {
    report_("alert command " + argv_[0] + " cannot start for " + job.label + ": " + error);
    return;
  }
  // The time limit counts from the start of the command; time spent in the queue is free.
  running_.push_back({pid, nowMs() + timeoutMs_, false, std::move(job.label)});
}

void ExecRunner::poll() {
  const int64_t now = nowMs();
  for (size_t k = 0; k < running_.size();) {
    Running& r = running_[k];
    int status = 0;
    if (qelplat::ended(r.pid, status)) {
      // Tested before the exit status, so that a command stopped for its time is not reported as
      // ended by a signal.
      if (r.killed) {
        report_("alert command " + argv_[0] + " took longer than " + std::to_string(timeoutMs_) +
                " ms for " + r.label + "; it was stopped");
      } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        report_("alert command " + argv_[0] + " cannot start for " + r.label);
      } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        report_("alert command " + argv_[0] + " failed with exit code " +
                std::to_string(WEXITSTATUS(status)) + " for " + r.label);
      } else if (WIFSIGNALED(status)) {
        report_("alert command " + argv_[0] + " was ended by signal " +
                std::to_string(WTERMSIG(status)) + " for " + r.label);
      }
      // The next entry slides into slot k, so k is not advanced. The reference r is invalid from
      // here on, which is why the reports come first.
      running_.erase(running_.begin() + static_cast<long>(k));
      continue;
    }
    if (!r.killed && now >= r.deadline) {
      qelplat::signalGroup(r.pid, SIGKILL);
      // The entry keeps its slot until a later look finds the process ended; the flag keeps the
      // signal from being sent again.
      r.killed = true;
    }
    ++k;
  }
  // A job that fails to start takes no slot, so the loop goes straight on to the next one.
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
  // With 4000 ms left on the nearest deadline the answer is 10, with 3 ms left it is 3.
  int64_t soonest = 10;
  for (const Running& r : running_) soonest = std::min(soonest, std::max<int64_t>(0, r.deadline - now));
  return static_cast<int>(soonest);
}

void ExecRunner::finish() {
  while (!running_.empty() || !queue_.empty()) {
    poll();
    if (!running_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ExecRunner::stop(int graceMs, const std::function<bool()>& hurry) {
  if (!queue_.empty()) {
    report_("alert command: " + std::to_string(queue_.size()) +
            " queued runs dropped at the stop");
    queue_.clear();
  }
  if (running_.empty()) return;
  for (Running& r : running_) qelplat::signalGroup(r.pid, SIGTERM);
  const int64_t killAt = nowMs() + std::max(0, graceMs);
  bool killed = false;
  while (true) {
    // Exit codes are not reported during the stop; ended commands are just removed.
    for (size_t k = 0; k < running_.size();) {
      int status = 0;
      if (qelplat::ended(running_[k].pid, status))
        running_.erase(running_.begin() + static_cast<long>(k));
      else
        ++k;
    }
    if (running_.empty()) return;
    if (!killed && (nowMs() >= killAt || (hurry && hurry()))) {
      report_("alert command: " + std::to_string(running_.size()) + " still running at the stop; killed");
      for (Running& r : running_) qelplat::signalGroup(r.pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qelhost
