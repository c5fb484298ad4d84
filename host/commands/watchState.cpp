/*
 * Keeps, per file path, the newest bar handled and a bounded list of alert keys, and moves that
 * memory to and from a line-based text. serialize() writes a magic line, then an F record per file
 * followed by its B and K records, then "end"; parse() relies on that order, since B and K records
 * belong to the latest F. load() and save() wrap the two with file handling. A failed parse
 * empties the memory, so a caller sees no half-read state.
 */
#include "host/commands/watchState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

namespace qelhost {

namespace {

constexpr const char* kMagic = "qelvane watch state 1\n";
// A study raises a pattern's alerts within a few bars of its completion, and bars already handled
// raise none: the newest few hundred keys of a file are all that can matter.
constexpr size_t kMaxKeys = 256;
constexpr size_t kMaxText = size_t{1} << 30;

// Seventeen significant digits bring a double back to the same value, which sameBar needs: it
// compares with ==, and a rounded price would make an unchanged bar look changed after a reload.
std::string numberText(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Strings go as "LENGTH\nBYTES\n", so that no file name can break a record.
void putString(std::string& out, char tag, const std::string& s) {
  // For the five-byte path a.csv this writes "F 5\na.csv\n"; the length lets the bytes hold line
  // ends themselves.
  out += tag;
  out += ' ' + std::to_string(s.size()) + '\n';
  out += s;
  out += '\n';
}

// Walks the text by position; it keeps a reference, so the text must outlive it. Both reading
// methods leave the position alone when they fail.
class Reader {
 public:
  explicit Reader(const std::string& t) : t_(t) {}
  bool line(std::string& out) {
    const size_t nl = t_.find('\n', at_);
    if (nl == std::string::npos || nl - at_ > 4096) return false;
    out.assign(t_, at_, nl - at_);
    at_ = nl + 1;
    return true;
  }
  bool bytes(size_t n, std::string& out) {
    // The n bytes must be followed by a line end; a length that does not land on one is refused
    // here.
    if (t_.size() - at_ < n + 1 || t_[at_ + n] != '\n') return false;
    out.assign(t_, at_, n);
    at_ += n + 1;
    return true;
  }
  bool done() const { return at_ == t_.size(); }

 private:
  const std::string& t_;
  size_t at_ = 0;
};

}  // namespace

bool sameBar(const Bar& a, const Bar& b) {
  return a.time == b.time && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
         a.volume == b.volume;
}

bool FileMemory::addKey(const std::string& key) {
  // The set answers whether a key is known and the deque keeps the order of arrival, so both must
  // change together. A key pushed out by newer ones counts as new again if it returns.
  if (!keySet.insert(key).second) return false;
  keys.push_back(key);
  while (keys.size() > kMaxKeys) {
    keySet.erase(keys.front());
    keys.pop_front();
  }
  return true;
}

std::string WatchMemory::serialize(const std::function<bool(const std::string&)>& want) const {
  std::string out = kMagic;
  for (const auto& [path, m] : files_) {
    if (want && !want(path)) continue;
    putString(out, 'F', path);
    if (m.haveBar) {
      const Bar& b = m.bar;
      out += "B " + std::to_string(b.time) + " " + numberText(b.open) + " " + numberText(b.high) + " " +
             numberText(b.low) + " " + numberText(b.close) + " " + numberText(b.volume) + "\n";
    }
    for (const std::string& k : m.keys) putString(out, 'K', k);
  }
  out += "end\n";
  return out;
}

bool WatchMemory::parse(const std::string& text, std::string& error) {
  files_.clear();
  auto fail = [&](const std::string& why) {
    files_.clear();
    error = why;
    return false;
  };
  if (text.compare(0, std::strlen(kMagic), kMagic) != 0) return fail("not a watch state file");
  Reader r(text);
  std::string ln, s;
  r.line(ln);
  FileMemory* cur = nullptr;
  while (r.line(ln)) {
    // Without the end line the text counts as cut short, and with anything after it as damaged.
    if (ln == "end") return r.done() ? true : fail("text after its end");
    if (ln.size() > 2 && (ln[0] == 'F' || ln[0] == 'K') && ln[1] == ' ') {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(ln.c_str() + 2, &end, 10);
      if (end == nullptr || *end != '\0' || n > 65536 || !r.bytes(static_cast<size_t>(n), s))
        return fail("a malformed record");
      if (ln[0] == 'F') {
        cur = &files_[s];
      } else if (cur == nullptr) {
        return fail("a key before its file");
      } else {
        // Keys were written oldest first, so adding them in turn restores the order in which they
        // are dropped.
        cur->addKey(s);
      }
    } else if (ln.rfind("B ", 0) == 0 && cur != nullptr) {
      Bar b;
      long long t = 0;
      int used = 0;
      if (std::sscanf(ln.c_str() + 2, "%lld %lf %lf %lf %lf %lf%n", &t, &b.open, &b.high, &b.low, &b.close,
                      &b.volume, &used) != 6 ||
          ln.c_str()[2 + used] != '\0')
        return fail("a malformed bar");
      b.time = t;
      cur->bar = b;
      cur->haveBar = true;
    } else {
      return fail("a malformed record");
    }
  }
  return fail("it ends early");
}

bool WatchMemory::load(const std::string& path, std::string& error) {
  files_.clear();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a pipe; the regular-file
  // check below then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < kMaxText;
  if (!ok) error = "not a regular file of a sensible size";
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok && parse(text, error);
}

bool WatchMemory::save(const std::string& path, std::string& error) const {
  // A new file beside the old one, renamed over it once whole: a stop at any moment leaves the
  // old state or the new one.
  std::random_device rd;
  const std::string tmp = path + ".tmp" + std::to_string(rd() % 1000000000u);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = tmp + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = serialize();
  bool ok = true;
  for (size_t at = 0; at < text.size() && ok;) {
    const ssize_t w = ::write(fd, text.data() + at, text.size() - at);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) at += static_cast<size_t>(w);
  }
  // The data must be on disk before the rename, or a crash could leave the name pointing at an
  // incomplete file.
  if (ok) ok = ::fsync(fd) == 0;
  if (!ok) error = path + ": " + std::strerror(errno);
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace qelhost
