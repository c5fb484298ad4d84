#pragma once
// Following one price file as it grows: an appended line is a new bar, a rewritten last line with
// the same time stamp is an update of the forming bar. A file that is truncated, or replaced by
// one that does not begin with what was read, is read again from the start. Bad lines are
// reported with the file and line and skipped; nothing here throws.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"

namespace qelhost {

class FollowSink {
 public:
  virtual ~FollowSink() = default;
  // The file's bars from its start: the first reading, and again after a truncation or
  // replacement. `restart` is false for the first reading.
  virtual void reset(const std::vector<Bar>& bars, bool restart) = 0;
  virtual void append(const Bar& bar) = 0;
  virtual void update(const Bar& bar) = 0;
  virtual void report(const std::string& text) = 0;
  // Asked between lines; true ends the reading early (the rest waits for the next poll).
  virtual bool stopping() { return false; }
};

class FileFollower {
 public:
  explicit FileFollower(std::string path);
  const std::string& path() const { return path_; }
  std::string symbol() const;
  // Reads what changed since the last call and hands it to `sink`.
  void poll(FollowSink& sink);
  bool present() const { return present_; }
  int priceDecimals() const { return decimals_; }
  bool intraday() const { return intraday_; }

 private:
  struct Parsed {
    bool ok = false;
    Bar bar;
    std::string reason;
    bool headerFault = false;
  };
  Parsed parseLine(const std::string& line);
  void load(const std::string& text, FollowSink& sink, bool restart);
  // Lines of `text` (which starts at file offset `base`, at or before lastStart_).
  void follow(const std::string& text, int64_t base, FollowSink& sink);
  void moveLast(const std::string& text, int64_t base, int64_t start, int64_t end, int line,
                const Bar& bar);

  std::string path_;
  bool present_ = false, missingReported_ = false, headerBad_ = false;
  bool loaded_ = false, reloadNeeded_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int64_t size_ = -1, mtime_ = 0;
  std::string header_;
  int64_t bodyStart_ = 0;   // offset after the header line
  int headerLine_ = 0;
  bool haveBar_ = false;
  int64_t lastStart_ = 0;   // offset of the newest bar's line (or bodyStart_ before any bar)
  int64_t lastEnd_ = 0;     // offset after that line's end
  int lastLine_ = 0;        // its line number
  std::string lastText_;    // its text
  int64_t lastTime_ = 0;
  int64_t consumed_ = 0;    // offset after the last line handled
  int consumedLine_ = 0;    // number of the last line handled
  uint64_t prefixHash_ = 0; // of the bytes before lastStart_
  std::string tail_;        // the last bytes before lastStart_, to notice a rewrite
  int decimals_ = 0;
  bool intraday_ = false;
};

}  // namespace qelhost
