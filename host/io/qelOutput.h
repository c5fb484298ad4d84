#pragma once
// Whether what a command wrote reached its destination: a full disk, /dev/full or a closed pipe
// shows only once the stream is flushed, and must not end in exit code 0.
#include <iosfwd>
#include <string>

namespace qelhost {

// Flushes `out`; false with `error` "cannot write NAME: REASON" when anything written to it
// since it was opened was lost. The reason is errno as the failed write left it: clear errno
// before writing.
bool flushOutput(std::ostream& out, const std::string& name, std::string& error);

// The same for standard output, through both the C and the C++ streams.
bool flushStdout(std::string& error);

// Whether a command already reported a failed flush of std::cout through flushOutput.
bool stdoutFailureTold();

// fflush(stdout) for commands that print as they go; remembers why the first failed one failed,
// for flushStdout's message.
void flushStdoutNow();

}  // namespace qelhost
