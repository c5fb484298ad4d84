#pragma once
// A one-line progress report on standard error while files are worked through: files done,
// bars per second and the time left. Quiet when standard error is not a terminal.
#include <chrono>
#include <cstddef>

namespace qelhost {

class FileProgress {
 public:
  // `enabled` false keeps it quiet whatever standard error is.
  explicit FileProgress(std::size_t files, bool enabled = true);
  ~FileProgress() { finish(); }
  // Clears the line before other messages go to standard error.
  void clear();
  // One more file done, of `bars` bars.
  void fileDone(std::size_t bars);
  // Clears the line for good.
  void finish();
  bool shown() const { return on_; }

 private:
  std::size_t files_, done_ = 0, bars_ = 0;
  bool on_;
  std::chrono::steady_clock::time_point t0_;
};

}  // namespace qelhost
