/*
 * Keeps one status line on standard error up to date while files are worked through. Each write
 * depends on on_, which finish() turns off, so the destructor's second finish() prints nothing.
 */
#include "host/commands/progress.h"

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <iostream>

namespace qelhost {

FileProgress::FileProgress(std::size_t files, bool enabled)
    : files_(files), on_(enabled && isatty(2)), t0_(std::chrono::steady_clock::now()) {}

void FileProgress::clear() {
  if (on_) std::cerr << "\r\033[K" << std::flush;
}

void FileProgress::fileDone(std::size_t bars) {
  ++done_;
  bars_ += bars;
  if (!on_) return;
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
  // 2 of 10 files done after 4 s: 4 / 2 * 8 = 16 s left.
  const double left = done_ < files_ ? secs / double(done_) * double(files_ - done_) : 0.0;
  char buf[160];
  std::snprintf(buf, sizeof buf, "\r\033[K[%zu/%zu files] %.0f bars/s, %.0f s left", done_, files_,
                secs > 0 ? double(bars_) / secs : 0.0, left);
  std::cerr << buf << std::flush;
}

void FileProgress::finish() {
  clear();
  on_ = false;
}

}  // namespace qelhost
