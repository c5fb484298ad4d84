#include "host/io/qelWatchFollow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qelhost {

namespace {

constexpr uint64_t kHashStart = 14695981039346656037ULL;
constexpr size_t kTail = 64;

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

std::string lineAt(const std::string& text, size_t begin, size_t newline) {
  size_t end = newline;
  if (end > begin && text[end - 1] == '\r') --end;
  return text.substr(begin, end - begin);
}

// Collects the bars of a first reading; reports go straight through.
class Collect : public FollowSink {
 public:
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

bool readAll(int fd, int64_t from, std::string& out) {
  out.clear();
  char buf[65536];
  int64_t at = from;
  while (true) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace

FileFollower::FileFollower(std::string path) : path_(std::move(path)) {}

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
  prefixHash_ = hashOf(prefixHash_, text.data() + (lastStart_ - base),
                       static_cast<size_t>(start - lastStart_));
  const size_t keep = static_cast<size_t>(std::min<int64_t>(kTail, start - base));
  tail_ = text.substr(static_cast<size_t>(start - base) - keep, keep);
  lastStart_ = start;
  lastEnd_ = end;
  lastLine_ = line;
  lastText_ = lineAt(text, static_cast<size_t>(start - base), static_cast<size_t>(end - base - 1));
  lastTime_ = bar.time;
  haveBar_ = true;
}

void FileFollower::follow(const std::string& text, int64_t base, FollowSink& sink) {
  if (header_.empty()) {
    // The header is the first line that is not blank.
    size_t pos = static_cast<size_t>(consumed_ - base);
    int line = consumedLine_;
    while (true) {
      const size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) return;
      const std::string ln = lineAt(text, pos, nl);
      ++line;
      pos = nl + 1;
      consumed_ = base + static_cast<int64_t>(pos);
      consumedLine_ = line;
      if (blank(ln)) continue;
      header_ = ln;
      headerLine_ = line;
      prefixHash_ = hashOf(kHashStart, text.data(), pos);  // base is 0 before the header
      const size_t keep = std::min(kTail, pos);
      tail_ = text.substr(pos - keep, keep);
      lastStart_ = lastEnd_ = consumed_;
      break;
    }
  }
  if (haveBar_) {
    // The newest bar's line: rewritten with the same stamp, it updates the forming bar.
    const size_t pos = static_cast<size_t>(lastStart_ - base);
    const size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return;  // being rewritten: wait for the whole line
    const std::string ln = lineAt(text, pos, nl);
    const int64_t end = base + static_cast<int64_t>(nl) + 1;
    // Whatever followed a rewritten line is read again from its new end.
    if (ln != lastText_ || end != lastEnd_ || consumed_ < end) {
      consumed_ = end;
      consumedLine_ = lastLine_;
    }
    lastEnd_ = end;
    if (ln != lastText_) {
      const Parsed p = parseLine(ln);
      if (!p.ok) {
        sink.report(path_ + ":" + std::to_string(lastLine_) + ": " + p.reason +
                    "; the line is skipped");
        lastText_ = ln;
      } else if (p.bar.time != lastTime_) {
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
  while (!sink.stopping()) {
    const size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;
    const std::string ln = lineAt(text, pos, nl);
    ++line;
    const int64_t start = base + static_cast<int64_t>(pos);
    const int64_t end = base + static_cast<int64_t>(nl) + 1;
    pos = nl + 1;
    if (!blank(ln)) {
      const Parsed p = parseLine(ln);
      if (!p.ok && p.headerFault) {
        sink.report(path_ + ":" + std::to_string(headerLine_) + ": " + p.reason +
                    "; the file is read again once it changes");
        headerBad_ = true;
        return;
      }
      if (!p.ok) {
        sink.report(path_ + ":" + std::to_string(line) + ": " + p.reason + "; the line is skipped");
      } else if (haveBar_ && p.bar.time < lastTime_) {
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
    consumed_ = end;
    consumedLine_ = line;
  }
}

void FileFollower::load(const std::string& text, FollowSink& sink, bool restart) {
  header_.clear();
  headerBad_ = reloadNeeded_ = haveBar_ = false;
  headerLine_ = lastLine_ = consumedLine_ = 0;
  lastStart_ = lastEnd_ = consumed_ = 0;
  lastText_.clear();
  tail_.clear();
  prefixHash_ = kHashStart;
  decimals_ = 0;
  intraday_ = false;
  std::vector<Bar> bars;
  // Whole files go through the reader at once; only a file it refuses is read line by line.
  const size_t lastNl = text.rfind('\n');
  bool whole = false;
  if (lastNl != std::string::npos) {
    try {
      BarSeries s = parseBarsCsv(text.substr(0, lastNl + 1), path_);
      std::vector<std::pair<size_t, size_t>> lines;  // data lines: begin, newline
      int line = 0, lastLineNo = 0;
      size_t pos = 0;
      bool header = false;
      while (pos <= lastNl) {
        const size_t nl = text.find('\n', pos);
        ++line;
        if (!blank(lineAt(text, pos, nl))) {
          if (!header) {
            header = true;
            header_ = lineAt(text, pos, nl);
            headerLine_ = line;
          } else {
            lines.emplace_back(pos, nl);
            lastLineNo = line;
          }
        }
        pos = nl + 1;
      }
      if (header && !lines.empty() && lines.size() == s.bars.size()) {
        whole = true;
        bars = std::move(s.bars);
        decimals_ = s.priceDecimals;
        intraday_ = s.intraday;
        const auto [b, nl] = lines.back();
        prefixHash_ = hashOf(kHashStart, text.data(), b);
        const size_t keep = std::min(kTail, b);
        tail_ = text.substr(b - keep, keep);
        lastStart_ = static_cast<int64_t>(b);
        lastEnd_ = consumed_ = static_cast<int64_t>(nl) + 1;
        lastLine_ = lastLineNo;
        consumedLine_ = line;
        lastText_ = lineAt(text, b, nl);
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
    header_.clear();
    headerLine_ = consumedLine_ = lastLine_ = 0;
    lastStart_ = lastEnd_ = consumed_ = 0;
    prefixHash_ = kHashStart;
    Collect collect(bars, sink);
    follow(text, 0, collect);
  }
  sink.reset(bars, restart);
}

void FileFollower::poll(FollowSink& sink) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (present_) {
      sink.report(path_ + ": the file is gone; watching for it to come back");
      present_ = false;
      missingReported_ = true;
    } else if (!missingReported_) {
      sink.report(path_ + ": " + std::strerror(errno) + "; watching for it to appear");
      missingReported_ = true;
    }
    return;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (!missingReported_) sink.report(path_ + ": not a regular file; it is not followed");
    missingReported_ = true;
    return;
  }
  const int64_t size = static_cast<int64_t>(st.st_size);
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const bool fresh = !present_;
  const bool replaced = present_ && (st.st_ino != ino_ || st.st_dev != dev_);
  if (!fresh && !replaced && size == size_ && mtime == mtime_) return;
  const bool restart = loaded_;
  const int64_t oldSize = size_;
  present_ = true;
  missingReported_ = false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = size;
  mtime_ = mtime;
  std::string text;
  auto reload = [&](const char* why) {
    if (!readAll(fd, 0, text)) {
      sink.report(path_ + ": cannot read: " + std::strerror(errno));
      return;
    }
    if (why != nullptr) sink.report(path_ + ": " + why + "; its engine starts again from the new content");
    load(text, sink, restart);
    loaded_ = true;
  };
  if (fresh || headerBad_) return reload(fresh && restart ? "the file is back" : nullptr);

  const int64_t from = lastStart_ - static_cast<int64_t>(tail_.size());
  bool intact = false;
  if (!replaced && size >= lastStart_) {
    if (!readAll(fd, from, text)) return;
    intact = text.compare(0, tail_.size(), tail_) == 0;
    if (intact) follow(text, from, sink);
  }
  if (!intact) {
    // Truncated, replaced or rewritten: still the same file when it begins with what was read.
    if (!readAll(fd, 0, text)) return;
    if (size >= lastStart_ &&
        hashOf(kHashStart, text.data(), static_cast<size_t>(lastStart_)) == prefixHash_) {
      text.erase(0, static_cast<size_t>(from));
      follow(text, from, sink);
    } else {
      return reload(size < oldSize ? "the file was truncated"
                                                      : "the file was replaced");
    }
  }
  if (reloadNeeded_) reload("the newest bar was replaced by another");
}

}  // namespace qelhost
