/*
 * Turns the text of a price file into a checked series of bars, and converts between date text and
 * microsecond time stamps. The constructor of the chunk reader settles the header and column count
 * and cuts up the body; parsing a chunk writes results and its first fault into that chunk alone;
 * finish() joins the chunks in file order. Faults are stored as chunk-relative line numbers and
 * become exceptions with file line numbers only in finish(), so it must run after all chunks are
 * parsed. The stored views point into the caller's text, which has to stay alive until then.
 */
#include "qelCsv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace qelhost {

// The base class is built first and copies file and reason into the message, so the members can
// move from both afterwards.
CsvError::CsvError(std::string file, int line, std::string reason)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + reason),
      file_(std::move(file)),
      line_(line),
      reason_(std::move(reason)) {}

namespace {

// Days from 1970-01-01 to a Gregorian date, negative before it. Years are counted from 1 March,
// which puts the leap day at the end of the year. For 1970-01-01 the year becomes 1969, era 4,
// year of era 369, day of year 306 and day of era 135080; 4 * 146097 + 135080 - 719468 = 0.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down; yoe
  // then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based years. Day 0 gives day of era 135080,
// year of era 369, day of year 306 and mp 10, which is January, so the last step moves 1969 on to
// 1970.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days are taken out before dividing by 365. Without that the last day of an era,
  // 146096, would give year 400; here it is (146096 - 100 + 4 - 1) / 365 = 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The C locale's character classes; the reader never depends on the process locale.
inline bool isSpace(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= '\t' && u <= '\r');
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool isBlank(std::string_view s) {
  for (char c : s)
    if (!isSpace(c)) return false;
  return true;
}

// Reads exactly n digits at pos. The length test comes first, so callers may pass a pos beyond the
// end and get false. On a non-digit, out is left holding the digits read so far.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t k = pos; k < pos + n; ++k) {
    if (!isDigit(s[k])) return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

// Only s is folded, so word must be given in lower case. Both must end together: neither "dat" nor
// "dates" matches "date".
bool equalsLower(std::string_view s, const char* word) {
  size_t k = 0;
  for (; k < s.size() && word[k]; ++k)
    if (lowerAscii(s[k]) != word[k]) return false;
  return k == s.size() && !word[k];
}

// The trimmed fields of a line, at most kMaxFields kept; returns how many there are.
constexpr size_t kMaxFields = 6;
size_t splitFields(std::string_view line, std::string_view (&out)[kMaxFields]) {
  size_t n = 0, start = 0;
  // Runs one step past the last character so that the end of the line closes the last field. An
  // empty line therefore has one field and "1,2," has three, the last one empty.
  for (size_t k = 0; k <= line.size(); ++k) {
    if (k < line.size() && line[k] != ',') continue;
    // Fields beyond the array are dropped but still counted, so the caller can report the true
    // number.
    if (n < kMaxFields) out[n] = trim(line.substr(start, k - start));
    ++n;
    start = k + 1;
  }
  return n;
}

// Plain decimals ("-12.50", "3602", ".5") with at most 18 digits: the digits make an exact
// integer and the power of ten is exact, so one division rounds exactly as strtod does. Anything
// else is left to strtod. `decimals` is the count of digits after the point (-1 without one).
bool plainDecimal(std::string_view f, double& value, int& decimals) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  size_t k = 0;
  const bool negative = !f.empty() && f[0] == '-';
  if (negative) ++k;
  uint64_t m = 0;
  int count = 0;
  decimals = -1;
  for (; k < f.size(); ++k) {
    const char c = f[k];
    if (isDigit(c)) {
      m = m * 10 + static_cast<uint64_t>(c - '0');
      // Leading zeros count too. Stopping at 18 digits keeps m from overflowing and the power
      // index inside the table.
      if (++count > 18) return false;
      if (decimals >= 0) ++decimals;
    } else if (c == '.' && decimals < 0) {
      decimals = 0;
    } else {
      return false;
    }
  }
  // Rejects text without a digit, such as "-" or ".", and integers above 2^53, where the
  // conversion to double might no longer be exact.
  if (count == 0 || m > (uint64_t{1} << 53)) return false;
  const double v = static_cast<double>(m) / kPow10[decimals > 0 ? decimals : 0];
  value = negative ? -v : v;
  return true;
}

// Removes the folder and the last extension only: "data/abc.v2.csv" gives "abc.v2". A name whose
// only dot comes first, such as ".csv", is kept whole.
std::string stemOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Works on the trimmed text by fixed positions. micros is written only on success, whereas hasTime
// may already have been reset when false is returned.
bool parseDateTimeView(std::string_view text, int64_t& micros, bool& hasTime) {
  const std::string_view s = trim(text);
  int y, mo, d;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int dim = kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
  if (d < 1 || d > dim) return false;
  int hh = 0, mm = 0, ss = 0;
  int64_t frac = 0;
  hasTime = false;
  if (s.size() > 10) {
    // digits() checks its own bounds, but s[13] is read directly, so the size test has to stand
    // before it. Hours and minutes are both required once anything follows the date.
    if ((s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, hh) || s.size() < 16 || s[13] != ':' ||
        !digits(s, 14, 2, mm))
      return false;
    size_t pos = 16;
    if (pos < s.size()) {
      if (s[pos] != ':' || !digits(s, pos + 1, 2, ss)) return false;
      pos += 3;
      if (pos < s.size()) {
        if (s[pos] != '.' || pos + 1 >= s.size()) return false;
        // Each digit is worth a tenth of the one before: ".25" adds 200000 + 50000 microseconds.
        // After six digits scale is 0, so further digits must still be digits but add nothing.
        int64_t scale = 100000;
        for (size_t k = pos + 1; k < s.size(); ++k) {
          if (!isDigit(s[k])) return false;
          frac += (s[k] - '0') * scale;
          scale /= 10;
        }
      }
    }
    // 24:00 and a leap second of 60 are refused.
    if (hh > 23 || mm > 59 || ss > 59) return false;
    hasTime = true;
  }
  const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  micros = ((days * 24 + hh) * 60 + mm) * 60 * 1000000LL + ss * 1000000LL + frac;
  return true;
}

}  // namespace

bool parseDateTime(const std::string& text, int64_t& micros, bool& hasTime) {
  return parseDateTimeView(text, micros, hasTime);
}

std::string formatDateTime(int64_t micros, bool withTime) {
  int64_t days = micros / 86400000000LL;
  int64_t rest = micros % 86400000000LL;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 this
  // borrows a day: day -1 with 86399999999 left, printed as 1969-12-31 23:59:59. Fractions of a
  // second are dropped.
  if (rest < 0) {
    rest += 86400000000LL;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[48];
  const int64_t secs = rest / 1000000;
  if (withTime)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y),
                  m, d, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

namespace {

const char* const kColumns[] = {"open", "high", "low", "close", "volume"};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// One bar line (neither blank nor the header) into `bar`; on a fault, false with `reason` set.
// The checks run in a fixed order so that a line with several faults reports the same one always.
bool parseBarLine(std::string_view line, size_t columns, Bar& bar, bool& hasTime, int& decimals,
                  std::string_view& date, std::string& reason) {
  std::string_view fields[kMaxFields];
  const size_t n = splitFields(line, fields);
  // The count must match the header's exactly, so a volume column cannot be missing from some
  // lines only.
  if (n != columns) {
    reason = "expected " + std::to_string(columns) + " fields, found " + std::to_string(n);
    return false;
  }
  // A view into the line, not a copy; parseChunk keeps it for the first bar of a chunk.
  date = fields[0];
  if (!parseDateTimeView(date, bar.time, hasTime)) {
    reason = "bad date " + quoted(date) + " (expected YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS])";
    return false;
  }
  double* values[] = {&bar.open, &bar.high, &bar.low, &bar.close, &bar.volume};
  for (size_t k = 1; k < columns; ++k) {
    const std::string_view f = fields[k];
    const char* col = kColumns[k - 1];
    if (f.empty()) {
      reason = std::string("empty ") + col;
      return false;
    }
    double v;
    int dec;
    if (!plainDecimal(f, v, dec)) {
      const std::string text(f);
      char* end = nullptr;
      v = std::strtod(text.c_str(), &end);
      // The whole field has to be consumed, which rejects trailing text. "inf", "nan" and
      // overflowing values such as "1e999" pass here and are caught by the next test.
      if (end != text.c_str() + text.size()) {
        reason = "bad number " + quoted(f) + " for " + col;
        return false;
      }
      if (!std::isfinite(v)) {
        reason = std::string(col) + " is not a finite number (" + quoted(f) + ")";
        return false;
      }
      // strtod also reads hexadecimal; a price file has plain decimals only.
      if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
        reason = "bad number " + quoted(f) + " for " + col;
        return false;
      }
      const auto dot = text.find('.');
      // Decimals are counted only without an exponent, since in "1.25e2" the digits after the
      // point don't show the price's precision.
      dec = dot != std::string::npos && text.find_first_of("eE") == std::string::npos
                ? static_cast<int>(text.size() - dot - 1)
                : -1;
    }
    // Columns 1 to 4 are prices and must be positive; column 5 is the volume, which may be 0.
    if (k < 5 && !(v > 0.0)) {
      reason = std::string(col) + " must be above 0 (" + quoted(f) + ")";
      return false;
    }
    if (k == 5 && v < 0.0) {
      reason = "volume must not be negative (" + quoted(f) + ")";
      return false;
    }
    *values[k - 1] = v;
    // decimals carries over from line to line and only grows, so it ends as the chunk's maximum.
    // Volume is left out because it says nothing about price steps.
    if (k < 5 && dec >= 0) decimals = std::max(decimals, std::min(dec, 8));
  }
  if (bar.high < bar.low) {
    reason = "high is below low";
    return false;
  }
  if (bar.high < bar.open || bar.high < bar.close) {
    reason = "high is below open or close";
    return false;
  }
  if (bar.low > bar.open || bar.low > bar.close) {
    reason = "low is above open or close";
    return false;
  }
  return true;
}

std::string orderFault(std::string_view date, bool repeats) {
  return repeats ? "date " + quoted(date) + " repeats the previous bar's"
                 : "date " + quoted(date) + " is before the previous bar's (oldest bar must come first)";
}

}  // namespace

CsvChunkReader::CsvChunkReader(std::string_view text, std::string name, size_t chunkBytes)
    : text_(text), name_(std::move(name)) {
  // The header is the first line that is not blank.
  size_t pos = 0;
  // Blank lines count too, so reported numbers match the file.
  int line = 0;
  while (pos < text_.size()) {
    const size_t nl = text_.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view ln = text_.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? text_.size() : nl + 1;
    ++line;
    if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
    // A UTF-8 byte order mark can only open the file. Left in place, it would make the first
    // column name differ from "date".
    if (line == 1 && ln.substr(0, 3) == "\xEF\xBB\xBF") ln.remove_prefix(3);
    if (isBlank(ln)) continue;
    std::string_view f[kMaxFields];
    const size_t n = splitFields(ln, f);
    const bool ok = (n == 5 || n == 6) && equalsLower(f[0], "date") && equalsLower(f[1], "open") &&
                    equalsLower(f[2], "high") && equalsLower(f[3], "low") &&
                    equalsLower(f[4], "close") && (n == 5 || equalsLower(f[5], "volume"));
    if (!ok) {
      // The fault is kept rather than thrown. No chunks are made, so a caller's loop over
      // chunkCount() does nothing and finish() throws it.
      errorLine_ = line;
      error_ = "bad header " + quoted(trim(ln)) + " (expected Date,Open,High,Low,Close[,Volume])";
      return;
    }
    headerLine_ = line;
    columns_ = n;
    break;
  }
  if (columns_ == 0) {
    errorLine_ = line == 0 ? 0 : 1;
    error_ = "empty file (no header)";
    return;
  }
  // The rest in chunks that end just after a line end (the last one at the end of the text).
  while (pos < text_.size()) {
    Chunk c;
    c.begin = pos;
    if (chunkBytes == 0 || text_.size() - pos <= chunkBytes) {
      c.end = text_.size();
    } else {
      // The search starts at the chunk's last nominal byte, so a line end exactly there closes it
      // at the wanted size. With 40-byte lines and chunkBytes 100 it starts at offset 99, finds
      // the line end at 119 and cuts at 120, after three whole lines.
      const size_t nl = text_.find('\n', pos + chunkBytes - 1);
      c.end = nl == std::string_view::npos ? text_.size() : nl + 1;
    }
    pos = c.end;
    chunks_.push_back(std::move(c));
  }
}

// Touches only its own chunk and otherwise reads members fixed by the constructor, which lets
// different chunks run on different threads. It stops at the first fault; the bars before it stay,
// as finish() needs the first one for its order check.
void CsvChunkReader::parseChunk(size_t k) {
  Chunk& c = chunks_.at(k);
  const char* p = text_.data() + c.begin;
  const char* const end = text_.data() + c.end;
  c.bars.reserve((c.end - c.begin) / 40 + 1);  // real bar lines run from 40 bytes up
  int line = 0;
  std::string reason;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* le = nl ? nl : end;
    std::string_view ln(p, static_cast<size_t>(le - p));
    p = nl ? nl + 1 : end;
    ++line;
    if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
    if (isBlank(ln)) continue;
    Bar bar;
    bool hasTime = false;
    std::string_view date;
    if (!parseBarLine(ln, columns_, bar, hasTime, c.priceDecimals, date, reason)) {
      c.errorLine = line;
      c.error = std::move(reason);
      break;
    }
    // Times must strictly rise, so an equal time is a fault as well. The first bar has nothing to
    // compare with here; finish() checks it against the chunk before.
    if (!c.bars.empty() && bar.time <= c.bars.back().time) {
      c.errorLine = line;
      c.error = orderFault(date, bar.time == c.bars.back().time);
      break;
    }
    if (c.bars.empty()) {
      c.firstBarLine = line;
      c.firstDate = date;
    }
    c.intraday = c.intraday || hasTime;
    c.bars.push_back(bar);
  }
  // A fault ends the chunk early; its line count no longer matters then.
  c.lines = line;
}

BarSeries CsvChunkReader::finish() {
  // Here -1 means no fault, because 0 is a real value for an empty text; in a chunk 0 means none.
  if (errorLine_ >= 0) throw CsvError(name_, errorLine_, error_);
  BarSeries series;
  series.path = name_;
  series.symbol = stemOf(name_);
  series.hasVolume = columns_ == 6;
  size_t total = 0;
  for (const Chunk& c : chunks_) total += c.bars.size();
  int base = headerLine_;  // lines before the chunk in hand
  for (Chunk& c : chunks_) {
    // Comes before the chunk's own fault because its first bar lies on an earlier line than that
    // fault. Swapping the two tests would report the later error.
    if (!c.bars.empty() && !series.bars.empty() && c.bars.front().time <= series.bars.back().time)
      throw CsvError(name_, base + c.firstBarLine,
                     orderFault(c.firstDate, c.bars.front().time == series.bars.back().time));
    if (c.errorLine > 0) throw CsvError(name_, base + c.errorLine, c.error);
    // A single chunk hands its bars over without copying, which empties it, so finish() is meant
    // to be called once.
    if (chunks_.size() == 1) {
      series.bars = std::move(c.bars);
    } else {
      if (series.bars.empty()) series.bars.reserve(total);
      series.bars.insert(series.bars.end(), c.bars.begin(), c.bars.end());
    }
    series.intraday = series.intraday || c.intraday;
    series.priceDecimals = std::max(series.priceDecimals, c.priceDecimals);
    base += c.lines;
  }
  // base has passed all chunks by now, so the error names the last line of the file.
  if (series.bars.empty()) throw CsvError(name_, base, "no bars after the header");
  return series;
}

BarSeries parseBarsCsv(const std::string& text, const std::string& name) {
  CsvChunkReader reader(text, name, 0);
  for (size_t k = 0; k < reader.chunkCount(); ++k) reader.parseChunk(k);
  return reader.finish();
}

// Two decimals give 0.01, and whole-number prices give 1.
float tickSizeOf(const BarSeries& series) {
  return static_cast<float>(std::pow(10.0, -series.priceDecimals));
}

std::string readCsvText(const std::string& path) {
  std::error_code ec;
  // On some systems a folder can be opened as a stream and fails only on reading, so it is tested
  // first. A failed test counts as "not a folder" and leaves the report to the open below.
  if (std::filesystem::is_directory(path, ec)) throw CsvError(path, 0, "is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CsvError(path, 0, "cannot open file");
  std::string text;
  // The size only serves to reserve memory; if it can't be had, the text simply grows as it is
  // read.
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) text.reserve(static_cast<size_t>(size));
  // The last, partly filled read reports failure, so the loop also goes by gcount(); otherwise the
  // tail of the file would be lost.
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<size_t>(in.gcount()));
  // Reaching the end also sets the fail state, so only bad() tells a read error from a normal end.
  if (in.bad()) throw CsvError(path, 0, "cannot read file");
  return text;
}

BarSeries readBarsCsv(const std::string& path) { return parseBarsCsv(readCsvText(path), path); }

}  // namespace qelhost
