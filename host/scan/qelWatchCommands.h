#pragma once
// The runner of `qelvane watch --exec`: a command once per alert, at most `jobs` at a time, each
// with a time limit. The command is started directly, never through a shell, under a guard that
// ends it when the watch dies (platform/qelProcess.h); the alert's JSON line goes on its standard
// input and its output goes to standard error. Faults are reported, never thrown.
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qelhost {

class ExecRunner {
 public:
  // `guard`: the qelvane program that guards each command (the running program when empty).
  ExecRunner(std::vector<std::string> argv, int timeoutMs, int jobs,
             std::function<void(const std::string&)> report, std::string guard = {});
  void setGrace(int graceMs) { graceMs_ = graceMs; }
  ~ExecRunner();  // what still runs is killed: nothing is left behind
  ExecRunner(const ExecRunner&) = delete;
  ExecRunner& operator=(const ExecRunner&) = delete;

  // Queues one run; `label` names the alert in reports.
  void submit(std::string input, std::vector<std::string> env, std::string label);
  // Reaps finished commands, stops those past their time and starts queued ones.
  void poll();
  // Milliseconds until poll() has something to do (-1: nothing running or queued).
  int wakeInMs() const;
  // Runs what is queued and waits for every command, each up to its time.
  void finish();
  // The stop: drops what is queued (reported), sends SIGTERM to the running commands and
  // SIGKILL to those still running after `graceMs`, or as soon as `hurry` says so.
  void stop(int graceMs, const std::function<bool()>& hurry = {});
  size_t running() const { return running_.size(); }
  size_t queued() const { return queue_.size(); }

 private:
  struct Job {
    std::string input, label;
    std::vector<std::string> env;
  };
  struct Running {
    pid_t pid;
    int64_t deadline;  // steady clock, ms
    bool killed;
    std::string label;
  };
  void start(Job job);

  std::vector<std::string> argv_;
  std::string guard_;
  int timeoutMs_, jobs_;
  int graceMs_ = 5000;
  std::function<void(const std::string&)> report_;
  std::deque<Job> queue_;
  std::vector<Running> running_;
};

}  // namespace qelhost
