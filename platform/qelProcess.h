#pragma once
// Processes on POSIX systems: copies of the program as workers, commands under a guard that
// outlives nothing, and the signals that stop them. Nothing here throws; failures are results.
// The Windows build has no workers and no watch, so it has none of this.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qelplat {

// A started process and our ends of its standard input and output (-1 when not piped).
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input, for us to write
  int out = -1;  // its standard output, for us to read
};

// The running program's own file ("" when it cannot be known).
std::string selfExecutable();

// Starts the program itself with `args` (args[0] first, whatever it says the program is), its
// standard input and output piped to us, every signal at its default and none blocked. Nothing
// of this process but the pipes and the environment goes with it. False with errno set.
bool startProgram(const std::vector<std::string>& args, Child& child);

// Runs `body` in a fork of this process with its standard input and output piped to us, and
// ends the fork with what it returns; no handler, buffer or exit handler of this process runs in
// it. Only while the caller's is the process's only thread; `closeInChild` are descriptors of
// ours the fork must not hold.
bool forkFunction(const std::function<int()>& body, const std::vector<int>& closeInChild, Child& child);

// True while the calling thread is the process's only one.
bool onlyThread();

// Closes our pipes and waits for the child; its wait status.
int reap(Child& child);
// "killed by signal 9 (Killed)", "exited with 3".
std::string describeEnd(int status);

// In a worker: ends this process with `sig` when `parent` dies (at once if it already has).
void endWithParent(pid_t parent, int sig);

// Signals SIGINT, SIGTERM and SIGHUP (the stop signals) call `onStop` (async-signal-safe code
// only); SIGPIPE is ignored, so a closed output is an error to report. Restored on destruction.
class StopSignals {
 public:
  explicit StopSignals(void (*onStop)(int));
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  static void block();    // the stop signals, in the calling thread
  static void unblock();

 private:
  struct Saved;
  Saved* saved_;
};

// A command, started directly (never through a shell) in a process group of its own under a
// guard: a copy of this program that ends the group when we die, even by SIGKILL. `stdinText`
// goes to its standard input (what does not fit the pipe at once is dropped); its standard
// output goes to our standard error. The pid returned leads the group. False with an error text.
// `guard` is the qelvane program (the running one, when empty).
bool startGuardedCommand(const std::string& guard, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const std::string& stdinText, int graceMs,
                         pid_t& pid, std::string& error);
// The file a command name runs, as execvp finds it on PATH ("" when there is none).
std::string findProgram(const std::string& name);
// Signals the group of a guarded command; a process alone.
void signalGroup(pid_t pid, int sig);
void signalProcess(pid_t pid, int sig);
// Waits for a child to end.
void waitFor(pid_t pid);
// Non-blocking: true with its status when it has ended.
bool ended(pid_t pid, int& status);

// The guard's side: "qelvane --command-guard PARENT GRACE_MS -- CMD ARGS...". Returns the exit
// code the guard ends with, or does not return (the command's signal is raised on the guard).
bool isGuardInvocation(int argc, char** argv);
int runGuard(int argc, char** argv);

}  // namespace qelplat
