#include "host/io/qelOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "host/io/qelInputFile.h"

namespace qelhost {

namespace {

std::atomic<int> gStdoutErrno{0};
std::atomic<bool> gStdoutFailureTold{false};

std::string failure(const std::string& name, int err) {
  // The stream keeps no errno of an earlier failed write; the last one is the best reason known.
  if (err == 0) return "cannot write " + name + ": write error";
  return systemReason("cannot write " + name, err);
}


void remember(int err) {
  int none = 0;
  if (err != 0) gStdoutErrno.compare_exchange_strong(none, err);
}

}  // namespace

bool flushOutput(std::ostream& out, const std::string& name, std::string& error) {
  out.flush();
  if (out.good()) return true;
  error = failure(name, errno);
  // The command says so itself; the program's last check of standard output need not again.
  if (&out == &std::cout) gStdoutFailureTold = true;
  return false;
}

// Once a write to stdout failed, the C library drops what was buffered and later flushes
// succeed with the error flag set; the reason is only in errno right after the failing call.
void flushStdoutNow() {
  if (std::ferror(stdout)) remember(errno);
  errno = 0;
  if (std::fflush(stdout) != 0) remember(errno);
}

bool flushStdout(std::string& error) {
  if (std::ferror(stdout)) remember(errno);
  errno = 0;
  std::cout.flush();
  if (!std::cout.good()) remember(errno);
  errno = 0;
  if (std::fflush(stdout) != 0) remember(errno);
  if (!std::ferror(stdout) && std::cout.good()) return true;
  error = failure("standard output", gStdoutErrno.load());
  return false;
}

bool stdoutFailureTold() { return gStdoutFailureTold.load(); }

}  // namespace qelhost
