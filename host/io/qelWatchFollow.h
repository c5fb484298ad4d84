#pragma once
// Following one price file as it grows: an appended line is a new bar, a rewritten last line with
// the same time stamp is an update of the forming bar. A file that is truncated, or replaced by
// one that does not begin with what was read, is read again from the start once it has settled
// (not changed for a while). Only regular files are followed: a FIFO, device or socket is never
// opened for reading. Bad lines, and lines longer than kMaxLineBytes, are reported with the file
// and line and skipped. What is held per file is the newest bar's line and the unfinished one
// after it; nothing is read twice while a file only grows. Nothing here throws.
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

struct FollowLimits {
  uint64_t maxFileSize = UINT64_MAX;  // a larger file is reported and not read
  int settleMs = 0;                   // quiet time before a rewritten file is read again
};

class FileFollower {
 public:
  explicit FileFollower(std::string path, FollowLimits limits = {});
  const std::string& path() const { return path_; }
  std::string symbol() const;
  // Reads what changed since the last call and hands it to `sink`.
  void poll(FollowSink& sink);
  bool present() const { return present_; }
  int priceDecimals() const { return decimals_; }
  bool intraday() const { return intraday_; }
  // Steady-clock milliseconds at which a rewritten file is to be looked at again (-1: none).
  int64_t wakeAtMs() const { return settling_ ? settleAt_ : -1; }
  // Bytes held for the file (its buffer), for the memory accounting of a watch.
  size_t heldBytes() const { return buf_.capacity() + header_.capacity() + lastText_.capacity(); }

 private:
  struct Parsed {
    bool ok = false;
    Bar bar;
    std::string reason;
    bool headerFault = false;
  };
  Parsed parseLine(const std::string& line);
  void load(std::string text, FollowSink& sink, bool restart);
  // Lines of `text` (which starts at file offset `base`, at or before consumed_).
  void follow(const std::string& text, int64_t base, FollowSink& sink);
  void moveLast(const std::string& text, int64_t base, int64_t start, int64_t end, int line,
                const Bar& bar);
  // Drops from buf_ what no later poll needs, into prefixHash_.
  void trim();
  void startSettling(FollowSink& sink, const std::string& why);

  std::string path_;
  FollowLimits limits_;
  bool present_ = false, missingReported_ = false, headerBad_ = false;
  bool oddReported_ = false, bigReported_ = false;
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
  std::string buf_;         // the file's bytes from bufBase_ to readTo_
  int64_t bufBase_ = 0, readTo_ = 0;
  uint64_t prefixHash_ = 0; // of the bytes before bufBase_, to notice a rewrite
  bool skipping_ = false;   // inside a line too long to keep
  bool lastHeld_ = true;    // the newest bar's line is in buf_ (no over-long line after it)
  bool settling_ = false;   // a rewrite seen; read again once it settles
  int64_t settleAt_ = 0;
  std::string settleWhy_;
  int decimals_ = 0;
  bool intraday_ = false;
};

}  // namespace qelhost
