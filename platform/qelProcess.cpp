#include "platform/qelProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qelplat {

namespace {

constexpr const char* kGuardFlag = "--command-guard";

bool makePipes(int in[2], int out[2]) {
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  return true;
}

// The child has the other ends; ours become the child's, or go when it did not start.
bool adopt(Child& c, bool started, pid_t pid, const int in[2], const int out[2]) {
  const int saved = errno;
  ::close(in[0]);
  ::close(out[1]);
  if (!started) {
    ::close(in[1]);
    ::close(out[0]);
    errno = saved;
    return false;
  }
  c.pid = pid;
  c.in = in[1];
  c.out = out[0];
  return true;
}

sigset_t stopSet() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGHUP);
  return s;
}

// Signals a started program must see at their defaults, whatever we do with them.
void defaultSignals(posix_spawnattr_t& attr, short extraFlags) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

int64_t monoMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

volatile sig_atomic_t gParentGone = 0;
void onParentGone(int) { gParentGone = 1; }

}  // namespace

std::string selfExecutable() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool startProgram(const std::vector<std::string>& args, Child& c) {
  c = Child{};
  const std::string exe = selfExecutable();
  if (exe.empty() || args.empty()) {
    errno = ENOENT;
    return false;
  }
  int in[2], out[2];
  if (!makePipes(in, out)) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  defaultSignals(attr, 0);
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) errno = rc;
  return adopt(c, rc == 0, pid, in, out);
}

bool forkFunction(const std::function<int()>& body, const std::vector<int>& closeInChild, Child& c) {
  c = Child{};
  int in[2], out[2];
  if (!makePipes(in, out)) return false;
  // What is buffered goes out once, not once more from the copy.
  std::fflush(nullptr);
  // No signal reaches the copy before it has the dispositions a new program would have: a
  // handler of this process must not run in it, nor a stop get lost in between.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa {};
      if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &sa) != 0) continue;
      if ((sa.sa_flags & SA_SIGINFO) == 0 && (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN)) continue;
      ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    for (int fd : closeInChild) ::close(fd);
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0) ::_exit(2);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    int rc = 2;
    try {
      rc = body();
    } catch (...) {
    }
    // Nothing of the parent's (its buffers, its exit handlers, its destructors) runs here.
    ::_exit(rc);
  }
  const int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return adopt(c, pid >= 0, pid, in, out);
}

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

int reap(Child& c) {
  if (c.in >= 0) ::close(c.in);
  if (c.out >= 0) ::close(c.out);
  int status = 0;
  if (c.pid > 0)
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
  c = Child{};
  return status;
}

std::string describeEnd(int status) {
  char buf[96];
  if (WIFSIGNALED(status))
    std::snprintf(buf, sizeof buf, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  else if (WIFEXITED(status))
    std::snprintf(buf, sizeof buf, "exited with %d", WEXITSTATUS(status));
  else
    std::snprintf(buf, sizeof buf, "stopped");
  return buf;
}

void endWithParent(pid_t parent, int sig) {
  ::prctl(PR_SET_PDEATHSIG, sig);
  // Dead before the line above: the signal would never come.
  if (::getppid() != parent) ::kill(::getpid(), sig);
}

// ---------------------------------------------------------------- stop signals

struct StopSignals::Saved {
  struct sigaction intr {}, term {}, hup {}, pipe {};
};

StopSignals::StopSignals(void (*onStop)(int)) : saved_(new Saved) {
  struct sigaction sa {};
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a write cut by the signal goes on
  ::sigaction(SIGINT, &sa, &saved_->intr);
  ::sigaction(SIGTERM, &sa, &saved_->term);
  ::sigaction(SIGHUP, &sa, &saved_->hup);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved_->pipe);
  unblock();
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &saved_->intr, nullptr);
  ::sigaction(SIGTERM, &saved_->term, nullptr);
  ::sigaction(SIGHUP, &saved_->hup, nullptr);
  ::sigaction(SIGPIPE, &saved_->pipe, nullptr);
  delete saved_;
}

void StopSignals::block() {
  const sigset_t s = stopSet();
  ::pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

void StopSignals::unblock() {
  const sigset_t s = stopSet();
  ::pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

// ---------------------------------------------------------------- guarded commands

std::string findProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
    const std::string file = dir + "/" + name;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) return file;
    at = end + 1;
  }
  return {};
}

bool startGuardedCommand(const std::string& guard, const std::vector<std::string>& argv,
                         const std::vector<std::string>& env, const std::string& stdinText, int graceMs,
                         pid_t& pid, std::string& error) {
  pid = -1;
  const std::string exe = guard.empty() ? selfExecutable() : guard;
  if (exe.empty() || argv.empty()) {
    error = "the program's own file is unknown";
    return false;
  }
  const std::string program = findProgram(argv[0]);
  if (program.empty()) {
    error = std::strerror(ENOENT);
    return false;
  }
  // A socket pair rather than a pipe: writing to a command that is already gone then gives an
  // error instead of a SIGPIPE.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    error = std::string("no pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> args = {exe, kGuardFlag, std::to_string(::getpid()), std::to_string(graceMs), "--",
                                   program};
  args.insert(args.end(), argv.begin() + 1, argv.end());
  std::vector<std::string> envText = env;
  std::vector<char*> a, e;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : envText) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_adddup2(&fa, 2, 1);  // its output must not mix into the alert lines
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that a stop or a time-out reaches whatever it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  defaultSignals(attr, POSIX_SPAWN_SETPGROUP);
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    pid = -1;
    error = std::strerror(rc);
    return false;
  }
  // One short line fits the pipe; a command that does not read it must not hold us up.
  ::shutdown(fds[1], SHUT_RD);
  const ssize_t w = ::send(fds[1], stdinText.data(), stdinText.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)w;
  ::close(fds[1]);
  return true;
}

void signalGroup(pid_t pid, int sig) {
  if (pid > 0) ::kill(-pid, sig);
}

void signalProcess(pid_t pid, int sig) {
  if (pid > 0) ::kill(pid, sig);
}

void waitFor(pid_t pid) {
  while (pid > 0 && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ended(pid_t pid, int& status) {
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == pid) return true;
  if (got < 0 && errno == ECHILD) {
    status = 0;
    return true;
  }
  return false;
}

bool isGuardInvocation(int argc, char** argv) { return argc > 1 && std::strcmp(argv[1], kGuardFlag) == 0; }

int runGuard(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) return 127;
  const pid_t parent = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));
  const int graceMs = static_cast<int>(std::strtol(argv[3], nullptr, 10));
  // Its signals go to its own group only, never to whoever started it by hand.
  if (::getpgrp() != ::getpid() && ::setpgid(0, 0) != 0) return 127;
  // The watch's stops reach the whole group: the command takes them, the guard waits for it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = &onParentGone;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGUSR1, &sa, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
  if (::getppid() != parent) gParentGone = 1;

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  defaultSignals(attr, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[5], nullptr, &attr, argv + 5, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "qelvane: alert command %s cannot start: %s\n", argv[5], std::strerror(rc));
    return 127;
  }
  int status = 0;
  int64_t killAt = -1;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, gParentGone ? WNOHANG : 0);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return 127;
    if (!gParentGone) continue;
    // The watch is gone: nobody else will end the command and what it started.
    if (killAt < 0) {
      ::kill(-::getpgrp(), SIGTERM);
      killAt = monoMs() + graceMs;
    } else if (monoMs() >= killAt) {
      ::kill(-::getpgrp(), SIGKILL);  // the guard with them
    }
    const timespec step{0, 10 * 1000000};
    ::nanosleep(&step, nullptr);
  }
  if (killAt >= 0) ::kill(-::getpgrp(), SIGKILL);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    // The same end as the command's, for whoever waits for us.
    const int sig = WTERMSIG(status);
    ::signal(sig, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, 0);
    ::raise(sig);
  }
  return 127;
}

}  // namespace qelplat
