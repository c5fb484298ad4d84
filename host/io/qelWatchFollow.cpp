/*
 * Polls one file and turns its new bytes into bars for a FollowSink. poll() compares the file's
 * identity, size and modification time with the last look, then either goes on from consumed_
 * through follow() or reads everything again through load(). trim() cuts buf_ down to a tail and
 * folds the dropped bytes into a running hash, which lets a later poll tell a changed last line
 * from a new history. Offsets such as consumed_ and lastStart_ count from the start of the file; a
 * place in buf_ is the offset minus bufBase_.
 */
#include "host/io/qelWatchFollow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qelhost {

namespace {

constexpr uint64_t kHashStart = 14695981039346656037ULL;
// Bytes trim() keeps ahead of what is still needed, and the most poll() compares at the end of an
// unfinished line.
constexpr size_t kTail = 64;

// Takes the hash so far, so hashing a prefix piece by piece, as trim() does, equals hashing it in
// one go, as poll() does.
uint64_t hashOf(uint64_t h, const char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    h ^= static_cast<unsigned char>(p[k]);
    h *= 1099511628211ULL;
  }
  return h;
}

bool blank(const std::string& s) {
  return s.find_first_not_of(" \t\r") == std::string::npos;
}

// `newline` is the index of the '\n', which is left out. One '\r' before it goes too, so both
// kinds of line ending give the same text to compare.
std::string lineAt(const std::string& text, size_t begin, size_t newline) {
  size_t end = newline;
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

// Collects the bars of a first reading; reports go straight through.
class Collect : public FollowSink {
 public:
  // Keeps references only, so both arguments must outlive it. stopping() is not passed on, so a
  // first reading is not cut short between lines.
  Collect(std::vector<Bar>& bars, FollowSink& out) : bars_(bars), out_(out) {}
  void reset(const std::vector<Bar>&, bool) override {}
  void append(const Bar& bar) override { bars_.push_back(bar); }
  void update(const Bar& bar) override {
    if (!bars_.empty()) bars_.back() = bar;
  }
  void report(const std::string& text) override { out_.report(text); }

 private:
  std::vector<Bar>& bars_;
  FollowSink& out_;
};

// Appends the bytes from `from` up to `to` (or the end, if sooner) to `out`.
bool readRange(int fd, int64_t from, int64_t to, std::string& out) {
  char buf[65536];
  for (int64_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(to - at, sizeof buf));
    const ssize_t n = ::pread(fd, buf, want, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The end of the file before `to` is still a success; a caller that needs the full range has
    // to check the length it got.
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return true;
}

int64_t nowMs() {
  using namespace std::chrono;
  // The steady clock is not moved by changes to the system time, so a settling wait keeps its
  // length.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* kindOf(mode_t m) {
  return S_ISFIFO(m) ? "a FIFO" : S_ISSOCK(m) ? "a socket" : S_ISCHR(m) || S_ISBLK(m) ? "a device"
                                                        : S_ISDIR(m) ? "a folder" : "not a regular file";
}

}  // namespace

FileFollower::FileFollower(std::string path, FollowLimits limits)
    : path_(std::move(path)), limits_(limits) {}

std::string FileFollower::symbol() const { return std::filesystem::path(path_).stem().string(); }

FileFollower::Parsed FileFollower::parseLine(const std::string& line) {
  Parsed p;
  try {
    BarSeries s = parseBarsCsv(header_ + "\n" + line + "\n", path_);
    if (s.bars.size() != 1) {
      p.reason = "not one bar";
      return p;
    }
    p.ok = true;
    p.bar = s.bars[0];
    // Only ever raised here: a line with 2 decimals after one with 4 leaves 4. load() sets it
    // back.
    decimals_ = std::max(decimals_, s.priceDecimals);
    intraday_ = intraday_ || s.intraday;
  } catch (const CsvError& e) {
    p.reason = e.reason();
    p.headerFault = e.line() == 1;
  } catch (const std::exception& e) {
    p.reason = e.what();
  }
  return p;
}

void FileFollower::moveLast(const std::string& text, int64_t base, int64_t start, int64_t end,
                            int line, const Bar& bar) {
  lastStart_ = start;
  lastEnd_ = end;
  lastLine_ = line;
  // `end` lies after the newline, hence the -1: with base 100, start 140 and end 160 the text runs
  // from index 40 to the newline at 59.
  lastText_ = lineAt(text, static_cast<size_t>(start - base), static_cast<size_t>(end - base - 1));
  lastTime_ = bar.time;
  haveBar_ = true;
  lastHeld_ = true;
}

void FileFollower::trim() {
  // Kept: a few bytes before the newest bar's line (to notice a rewrite), that line, and the
  // unfinished one after it.
  int64_t keep = consumed_;
  if (haveBar_ && lastHeld_ && lastStart_ >= bufBase_) keep = std::min(keep, lastStart_);
  // With consumed_ 1000, the newest line at 960 and bufBase_ 500, this keeps from 896 and drops
  // 396 bytes. The max() stops it from reaching back before bytes already dropped.
  keep = std::max(bufBase_, keep - static_cast<int64_t>(kTail));
  const size_t drop = static_cast<size_t>(std::min<int64_t>(keep - bufBase_, static_cast<int64_t>(buf_.size())));
  if (drop == 0) return;
  // Hashed before the erase and followed by the move of bufBase_, so prefixHash_ covers exactly
  // the bytes before bufBase_.
  prefixHash_ = hashOf(prefixHash_, buf_.data(), drop);
  buf_.erase(0, drop);
  bufBase_ += static_cast<int64_t>(drop);
  // erase() leaves the capacity as it was, and heldBytes() counts capacity. The slack avoids a new
  // allocation at each small trim.
  if (buf_.capacity() > 4 * buf_.size() + 4096) buf_.shrink_to_fit();
}

// Works in three steps: find the header if there is none, look again at the newest bar's line,
// then take the lines after consumed_. Positions move on line by line, so a return part way leaves
// a state the next call can go on from.
void FileFollower::follow(const std::string& text, int64_t base, FollowSink& sink) {
  auto tooLong = [&](int line) {
    lastHeld_ = false;  // not kept behind such a line: the newest bar's is not looked at again
    sink.report(path_ + ":" + std::to_string(line) + ": the line is longer than " +
                std::to_string(kMaxLineBytes / 1024) + " KiB; it is skipped");
  };
  if (header_.empty() && !skipping_) {
    // The header is the first line that is not blank.
    size_t pos = static_cast<size_t>(consumed_ - base);
    int line = consumedLine_;
    while (pos <= text.size()) {
      const size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) {
        if (text.size() - pos > kMaxLineBytes) {
          sink.report(path_ + ":" + std::to_string(line + 1) + ": the header is longer than " +
                      std::to_string(kMaxLineBytes / 1024) + " KiB; the file is read again once it changes");
          headerBad_ = true;
        }
        // The header has no newline yet; consumed_ stays at its start, so it is tried again when
        // more bytes are there.
        return;
      }
      const std::string ln = lineAt(text, pos, nl);
      ++line;
      pos = nl + 1;
      consumed_ = base + static_cast<int64_t>(pos);
      consumedLine_ = line;
      if (blank(ln)) continue;
      header_ = ln;
      headerLine_ = line;
      lastStart_ = lastEnd_ = consumed_;
      break;
    }
  }
  if (haveBar_ && lastHeld_ && lastStart_ >= base) {
    // The newest bar's line: rewritten with the same stamp, it updates the forming bar.
    const size_t pos = static_cast<size_t>(lastStart_ - base);
    const size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return;  // being rewritten: wait for the whole line
    const std::string ln = lineAt(text, pos, nl);
    const int64_t end = base + static_cast<int64_t>(nl) + 1;
    // Whatever followed a rewritten line is read again from its new end.
    if (ln != lastText_ || end != lastEnd_ || consumed_ < end) {
      // If the line grew from bytes 100-120 to 100-125, consumed_ moves from 120 to 125; otherwise
      // its last five bytes would be taken for a line of their own.
      consumed_ = end;
      consumedLine_ = lastLine_;
      skipping_ = false;
    }
    lastEnd_ = end;
    if (ln != lastText_) {
      // An over-long line gives an empty Parsed, and the empty reason becomes "the line is too
      // long" in the report.
      const Parsed p = nl - pos > kMaxLineBytes ? Parsed{} : parseLine(ln);
      if (!p.ok) {
        sink.report(path_ + ":" + std::to_string(lastLine_) + ": " +
                    (p.reason.empty() ? std::string("the line is too long") : p.reason) + "; the line is skipped");
        // Remembered so that the same bad text is reported once. lastTime_ stays, so a later
        // repair with the old stamp is still an update.
        lastText_ = ln;
      } else if (p.bar.time != lastTime_) {
        // Only noted here: poll() holds the open file and decides whether to reload now or wait.
        reloadNeeded_ = true;  // the newest bar itself was replaced
        return;
      } else {
        lastText_ = ln;
        sink.update(p.bar);
      }
    }
  }
  size_t pos = static_cast<size_t>(consumed_ - base);
  int line = consumedLine_;
  if (header_.empty()) return;
  while (pos <= text.size() && !sink.stopping()) {
    const size_t nl = text.find('\n', pos);
    if (skipping_) {
      // The rest of a line too long to keep: dropped as it comes.
      consumed_ = base + static_cast<int64_t>(nl == std::string::npos ? text.size() : nl + 1);
      if (nl == std::string::npos) break;
      skipping_ = false;
      pos = nl + 1;
      consumedLine_ = ++line;
      continue;
    }
    if (nl == std::string::npos) {
      if (text.size() - pos > kMaxLineBytes) {
        tooLong(line + 1);
        skipping_ = true;
        consumed_ = base + static_cast<int64_t>(text.size());
      }
      break;
    }
    const std::string ln = nl - pos > kMaxLineBytes ? std::string() : lineAt(text, pos, nl);
    ++line;
    const int64_t start = base + static_cast<int64_t>(pos);
    const int64_t end = base + static_cast<int64_t>(nl) + 1;
    if (nl - pos > kMaxLineBytes) {
      tooLong(line);
    } else if (!blank(ln)) {
      const Parsed p = parseLine(ln);
      if (!p.ok && p.headerFault) {
        sink.report(path_ + ":" + std::to_string(headerLine_) + ": " + p.reason +
                    "; the file is read again once it changes");
        // No line can be read under a faulty header, so reading stops at once and poll() starts
        // afresh at the file's next change.
        headerBad_ = true;
        return;
      }
      if (!p.ok) {
        sink.report(path_ + ":" + std::to_string(line) + ": " + p.reason + "; the line is skipped");
      } else if (haveBar_ && p.bar.time < lastTime_) {
        // Stamps passed on never go back. After a bar at 10:05, a line for 10:00 is skipped,
        // another for 10:05 updates it and one for 10:10 is appended.
        sink.report(path_ + ":" + std::to_string(line) + ": " + formatDateTime(p.bar.time, intraday_) +
                    " is before the bar before it (" + formatDateTime(lastTime_, intraday_) +
                    "); the line is skipped");
      } else if (haveBar_ && p.bar.time == lastTime_) {
        moveLast(text, base, start, end, line, p.bar);
        sink.update(p.bar);
      } else {
        moveLast(text, base, start, end, line, p.bar);
        sink.append(p.bar);
      }
    }
    // Reached for blank and skipped lines as well, so they are not read or reported again.
    pos = nl + 1;
    consumed_ = end;
    consumedLine_ = line;
  }
}

// Forgets everything known about the content, reads `text` from offset 0 and gives the sink all
// bars in a single reset(). `restart` is only passed on to that call.
void FileFollower::load(std::string text, FollowSink& sink, bool restart) {
  header_.clear();
  headerBad_ = reloadNeeded_ = haveBar_ = skipping_ = settling_ = false;
  lastHeld_ = true;
  headerLine_ = lastLine_ = consumedLine_ = 0;
  lastStart_ = lastEnd_ = consumed_ = 0;
  lastText_.clear();
  decimals_ = 0;
  intraday_ = false;
  buf_ = std::move(text);
  bufBase_ = 0;
  readTo_ = static_cast<int64_t>(buf_.size());
  prefixHash_ = kHashStart;
  const std::string& all = buf_;
  std::vector<Bar> bars;
  // Whole files go through the reader at once; only a file it refuses is read line by line.
  const size_t lastNl = all.rfind('\n');
  bool whole = false;
  if (lastNl != std::string::npos) {
    try {
      BarSeries s = parseBarsCsv(all.substr(0, lastNl + 1), path_);
      std::vector<std::pair<size_t, size_t>> lines;  // data lines: begin, newline
      int line = 0, lastLineNo = 0;
      size_t pos = 0;
      bool header = false, tooLong = false;
      while (pos <= lastNl) {
        const size_t nl = all.find('\n', pos);
        ++line;
        tooLong = tooLong || nl - pos > kMaxLineBytes;
        if (!blank(lineAt(all, pos, nl))) {
          if (!header) {
            header = true;
            header_ = lineAt(all, pos, nl);
            headerLine_ = line;
          } else {
            lines.emplace_back(pos, nl);
            lastLineNo = line;
          }
        }
        pos = nl + 1;
      }
      // Equal counts tie the last bar to the last data line, whose offsets are needed to notice a
      // rewrite. With three data lines and two bars that link is lost, so the file is read line by
      // line instead.
      if (header && !tooLong && !lines.empty() && lines.size() == s.bars.size()) {
        whole = true;
        bars = std::move(s.bars);
        decimals_ = s.priceDecimals;
        intraday_ = s.intraday;
        const auto [b, nl] = lines.back();
        lastStart_ = static_cast<int64_t>(b);
        lastEnd_ = consumed_ = static_cast<int64_t>(nl) + 1;
        lastLine_ = lastLineNo;
        consumedLine_ = line;
        lastText_ = lineAt(all, b, nl);
        lastTime_ = bars.back().time;
        haveBar_ = true;
      } else {
        header_.clear();
        headerLine_ = 0;
      }
    } catch (const std::exception&) {
      header_.clear();
    }
  }
  if (!whole) {
    // follow() looks for a header only while header_ is empty, so traces of the failed attempt
    // must go first.
    header_.clear();
    headerLine_ = consumedLine_ = lastLine_ = 0;
    lastStart_ = lastEnd_ = consumed_ = 0;
    // Gathers the bars so that the sink does not see them one by one before its reset(); reports
    // of bad lines reach it ahead of that reset().
    Collect collect(bars, sink);
    follow(buf_, 0, collect);
  }
  trim();
  sink.reset(bars, restart);
}

void FileFollower::startSettling(FollowSink& sink, const std::string& why) {
  if (!settling_) sink.report(path_ + ": " + why + "; it is read again once it has settled");
  settling_ = true;
  settleAt_ = nowMs() + limits_.settleMs;
  settleWhy_ = why;
}

void FileFollower::poll(FollowSink& sink) {
  // Reports an absence once, however many polls it lasts. Clearing present_ makes the next
  // successful look count as fresh.
  auto gone = [&](int err) {
    if (present_) {
      sink.report(path_ + ": the file is gone; watching for it to come back");
      present_ = false;
      missingReported_ = true;
    } else if (!missingReported_) {
      sink.report(path_ + ": " + std::strerror(err) + "; watching for it to appear");
      missingReported_ = true;
    }
  };
  auto odd = [&](mode_t mode) {
    // Opening a FIFO for reading would wait for a writer; a device may never end.
    if (!oddReported_) sink.report(path_ + ": " + kindOf(mode) + ", not a regular file; it is not followed");
    oddReported_ = true;
  };
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return gone(errno);
  if (!S_ISREG(st.st_mode)) return odd(st.st_mode);
  // The path may have become something else since stat(): O_NONBLOCK keeps the open from waiting
  // on a FIFO, and O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return gone(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // Asked again of the open descriptor, so the checks below describe the very file that is read.
  if (::fstat(fd, &st) != 0) return gone(errno);
  if (!S_ISREG(st.st_mode)) return odd(st.st_mode);
  oddReported_ = false;
  if (static_cast<uint64_t>(st.st_size) > limits_.maxFileSize) {
    if (!bigReported_)
      sink.report(path_ + ": " + std::to_string(st.st_size) + " bytes, more than the limit of " +
                  std::to_string(limits_.maxFileSize) + " (--max-file-size); it is not read until it is smaller");
    bigReported_ = true;
    return;
  }
  bigReported_ = false;
  const int64_t size = static_cast<int64_t>(st.st_size);
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const bool fresh = !present_;
  const bool replaced = present_ && (st.st_ino != ino_ || st.st_dev != dev_);
  const bool changed = fresh || replaced || size != size_ || mtime != mtime_;
  // An unchanged file goes further only when a settling wait has run out.
  if (!changed && !(settling_ && nowMs() >= settleAt_)) return;
  // Both are taken before the members change: `restart` tells a first reading from a later one,
  // and oldSize picks the wording for a truncation.
  const bool restart = loaded_;
  const int64_t oldSize = size_;
  present_ = true;
  missingReported_ = false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = size;
  mtime_ = mtime;
  auto reload = [&](const char* why) {
    std::string text;
    // A file whose first line does not end within the line limit is no price file (a sparse or
    // binary file): it is not read whole.
    if (!readRange(fd, 0, std::min<int64_t>(size, kMaxLineBytes + 1), text)) {
      sink.report(path_ + ": cannot read: " + std::strerror(errno));
      return;
    }
    if (text.size() > kMaxLineBytes && text.find('\n') == std::string::npos) {
      if (!headerBad_)
        sink.report(path_ + ":1: the line is longer than " + std::to_string(kMaxLineBytes / 1024) +
                    " KiB: not a price file; it is read again once it changes");
      headerBad_ = true;
      return;
    }
    // Goes on from what the first read got, so the start of the file is not read twice.
    if (!readRange(fd, static_cast<int64_t>(text.size()), size, text)) {
      sink.report(path_ + ": cannot read: " + std::strerror(errno));
      return;
    }
    if (why != nullptr) sink.report(path_ + ": " + why + "; its engine starts again from the new content");
    load(std::move(text), sink, restart);
    loaded_ = true;
  };
  if (settling_) {
    // Still changing: the writer is not done.
    if (changed) {
      // Each change starts the wait again: with settleMs 500 and changes at 0 and 300 ms, the file
      // is read at 800 ms at the earliest.
      settleAt_ = nowMs() + limits_.settleMs;
      return;
    }
    // Cleared here as well as in load(), because reload() can return before it gets there.
    settling_ = false;
    return reload(settleWhy_.c_str());
  }
  // Rewrites wait until the writer is done, so that a file seen half written is not taken as
  // the new history.
  auto rewritten = [&](const char* why) {
    // Without a settle time, or before anything was loaded, there is nothing to wait for and the
    // file is read now.
    if (limits_.settleMs <= 0 || !restart) return reload(why);
    startSettling(sink, why);
  };
  if (fresh) return restart ? rewritten("the file is back") : reload(nullptr);
  if (headerBad_) return reload(nullptr);

  bool intact = false;
  if (!replaced && size >= consumed_) {
    // What was read up to the last whole line is still there: only what follows is read.
    std::string head;
    const size_t held = static_cast<size_t>(consumed_ - bufBase_);
    // Compares just the held bytes up to consumed_, so the cost depends on the tail and not on the
    // file's size. A mismatch, for instance in a rewritten newest line, leads to the full read
    // below.
    if (readRange(fd, bufBase_, consumed_, head) && head.size() == held && head.compare(0, held, buf_, 0, held) == 0) {
      // With consumed_ 1000, readTo_ 1030 and size 1050, the 30 unfinished bytes are compared and
      // only 1030 to 1050 is read. If they differ, or the file did not grow past readTo_, they are
      // dropped and read again from 1000.
      const int64_t partial = readTo_ - consumed_;
      bool keepPartial = size > readTo_;
      if (keepPartial && partial > 0) {
        const int64_t check = std::min<int64_t>(partial, static_cast<int64_t>(kTail));
        std::string end;
        keepPartial = readRange(fd, readTo_ - check, readTo_, end) &&
                      end.compare(0, std::string::npos, buf_, buf_.size() - static_cast<size_t>(check)) == 0;
      }
      if (!keepPartial) {
        buf_.resize(held);
        readTo_ = consumed_;
      }
      if (!readRange(fd, readTo_, size, buf_)) return;
      // Taken from the bytes received, since the file may have shrunk after fstat().
      readTo_ = bufBase_ + static_cast<int64_t>(buf_.size());
      follow(buf_, bufBase_, sink);
      intact = true;
    }
  }
  if (!intact) {
    // Truncated, replaced or rewritten: still the same file when it begins with what was read.
    std::string text;
    if (!readRange(fd, 0, size, text)) return;
    // Everything before the newest bar's line must be as it was.
    const int64_t keep = haveBar_ && lastHeld_ && lastStart_ >= bufBase_ ? lastStart_ : std::max(bufBase_, consumed_);
    const size_t kept = static_cast<size_t>(keep - bufBase_);
    // `keep` is never below bufBase_, so this size check must come first to hold the hash within
    // `text`. Bytes before bufBase_ are matched by hash, those from there to `keep` directly; the
    // newest bar's line is left out so that follow() can treat its change as an update.
    if (static_cast<int64_t>(text.size()) >= keep && buf_.size() >= kept &&
        hashOf(kHashStart, text.data(), static_cast<size_t>(bufBase_)) == prefixHash_ &&
        text.compare(static_cast<size_t>(bufBase_), kept, buf_, 0, kept) == 0) {
      buf_.assign(text, static_cast<size_t>(bufBase_), std::string::npos);
      readTo_ = static_cast<int64_t>(text.size());
      follow(buf_, bufBase_, sink);
    } else {
      return rewritten(size < oldSize ? "the file was truncated" : "the file was replaced");
    }
  }
  if (reloadNeeded_) return rewritten("the newest bar was replaced by another");
  // Comes after follow(), when consumed_ and lastStart_ show what the next poll still needs.
  trim();
}

}  // namespace qelhost
