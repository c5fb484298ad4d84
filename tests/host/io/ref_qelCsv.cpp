// The price-file reader as it was before it learnt to read in pieces: one line at a time through
// std::getline and strtod. Kept unchanged so tests can hold the fast reader to its results.
#include "tests/host/io/ref_qelCsv.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace qelref {

namespace {

// Turns the text of a price file into a BarSeries and stops at the first fault by throwing a
// CsvError with the file name and line number. parseBarsCsv drives the work: the first line that
// is not blank must be the header, which fixes the column count, and later lines are split,
// trimmed, converted and checked before they become bars. parseDateTime checks a stamp and uses
// the day count here to reach microseconds from 1970-01-01. No state outlives a call.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from 1 March, so the leap day comes last: 2020-02-29 counts in year 2019.
  y -= m <= 2;
  // Integer division rounds toward zero; taking off 399 first makes it round down. January of year
  // 0 has y = -1 here and lands in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month becomes 0 for March up to 11 for February, and the fraction gives the days before
  // it: April is (153 + 2) / 5 = 31. The unsigned sum wraps, so adding -3 still subtracts 3.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make 400 years; 719468 is the count from 0000-03-01 to 1970-01-01, which therefore
  // gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n digits and checks the bounds itself, so callers may pass a position past the
// end. After a failure, out may hold a partial number.
bool digits(const std::string& s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t k = pos; k < pos + n; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// There is no quoting: a line has one field more than it has commas, and "a,,b" or a trailing
// comma yields an empty field.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ',') {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(trim(cur));
  return out;
}

// "data/fx.csv" gives "fx"; a name whose only dot comes first, such as ".csv", is kept whole.
std::string stemOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// Writes micros only once the whole stamp has been accepted.
bool parseDateTime(const std::string& text, int64_t& micros, bool& hasTime) {
  const std::string s = trim(text);
  int y, mo, d;
  // The length test must come first, as it covers the direct reads of s[4] and s[7].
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
    if ((s[10] != ' ' && s[10] != 'T') || !digits(s, 11, 2, hh) || s.size() < 16 || s[13] != ':' ||
        !digits(s, 14, 2, mm))
      return false;
    size_t pos = 16;
    if (pos < s.size()) {
      if (s[pos] != ':' || !digits(s, pos + 1, 2, ss)) return false;
      pos += 3;
      if (pos < s.size()) {
        if (s[pos] != '.' || pos + 1 >= s.size()) return false;
        // The first digit is worth 100000 microseconds, so ".5" gives 500000. After six digits the
        // scale is 0: further ones must still be digits but add nothing.
        int64_t scale = 100000;
        for (size_t k = pos + 1; k < s.size(); ++k) {
          if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
          frac += (s[k] - '0') * scale;
          scale /= 10;
        }
      }
    }
    if (hh > 23 || mm > 59 || ss > 59) return false;
    hasTime = true;
  }
  const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  micros = ((days * 24 + hh) * 60 + mm) * 60 * 1000000LL + ss * 1000000LL + frac;
  return true;
}

qelhost::BarSeries parseBarsCsv(const std::string& text, const std::string& name) {
  qelhost::BarSeries series;
  series.path = name;
  series.symbol = stemOf(name);
  std::istringstream in(text);
  std::string line;
  // Blank lines count too, so a message gives the line an editor shows.
  int lineNo = 0;
  bool haveHeader = false;
  size_t columns = 0;
  static const char* kNames[] = {"open", "high", "low", "close", "volume"};
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Left in place, the byte-order mark would stick to the first header name and the header would
    // be refused.
    if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (trim(line).empty()) continue;
    const auto fields = splitFields(line);
    if (!haveHeader) {
      const bool ok = (fields.size() == 5 || fields.size() == 6) && lower(fields[0]) == "date" &&
                      lower(fields[1]) == "open" && lower(fields[2]) == "high" &&
                      lower(fields[3]) == "low" && lower(fields[4]) == "close" &&
                      (fields.size() == 5 || lower(fields[5]) == "volume");
      if (!ok)
        throw qelhost::CsvError(name, lineNo,
                       "bad header \"" + trim(line) + "\" (expected Date,Open,High,Low,Close[,Volume])");
      haveHeader = true;
      columns = fields.size();
      series.hasVolume = columns == 6;
      continue;
    }
    if (fields.size() != columns)
      throw qelhost::CsvError(name, lineNo,
                     "expected " + std::to_string(columns) + " fields, found " + std::to_string(fields.size()));
    qelhost::Bar bar;
    bool hasTime = false;
    if (!parseDateTime(fields[0], bar.time, hasTime))
      throw qelhost::CsvError(name, lineNo, "bad date \"" + fields[0] + "\" (expected YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS])");
    // A file whose times are all midnight stays daily. The remainder is negative before 1970,
    // hence the test against 0 only.
    series.intraday = series.intraday || (hasTime && bar.time % (86400 * 1000000LL) != 0);
    double* values[] = {&bar.open, &bar.high, &bar.low, &bar.close, &bar.volume};
    for (size_t k = 1; k < columns; ++k) {
      const std::string& f = fields[k];
      const char* col = kNames[k - 1];
      // strtod consumes nothing from an empty field and the end test below would pass, so an empty
      // volume would read as 0.
      if (f.empty()) throw qelhost::CsvError(name, lineNo, std::string("empty ") + col);
      errno = 0;
      char* end = nullptr;
      const double v = std::strtod(f.c_str(), &end);
      if (end != f.c_str() + f.size())
        throw qelhost::CsvError(name, lineNo, std::string("bad number \"") + f + "\" for " + col);
      // An overflow such as 1e999 comes back from strtod as infinity and is caught here.
      if (!std::isfinite(v))
        throw qelhost::CsvError(name, lineNo, std::string(col) + " is not a finite number (\"" + f + "\")");
      // strtod also reads hexadecimal; a price file has plain decimals only.
      if (f.find_first_not_of("0123456789+-.eE") != std::string::npos)
        throw qelhost::CsvError(name, lineNo, std::string("bad number \"") + f + "\" for " + col);
      if (k < 5 && !(v > 0.0))
        throw qelhost::CsvError(name, lineNo, std::string(col) + " must be above 0 (\"" + f + "\")");
      if (k == 5 && v < 0.0)
        throw qelhost::CsvError(name, lineNo, std::string("volume must not be negative (\"") + f + "\")");
      *values[k - 1] = v;
      // Keeps the longest price fraction in the file, at most 8: "1.125" gives 3. Exponent forms
      // are passed over, as digits after their dot do not tell the decimals.
      if (k < 5) {
        const auto dot = f.find('.');
        if (dot != std::string::npos && f.find_first_of("eE") == std::string::npos) {
          const int dec = static_cast<int>(f.size() - dot - 1);
          series.priceDecimals = std::max(series.priceDecimals, std::min(dec, 8));
        }
      }
    }
    if (bar.high < bar.low) throw qelhost::CsvError(name, lineNo, "high is below low");
    if (bar.high < bar.open || bar.high < bar.close)
      throw qelhost::CsvError(name, lineNo, "high is below open or close");
    if (bar.low > bar.open || bar.low > bar.close)
      throw qelhost::CsvError(name, lineNo, "low is above open or close");
    // Times must strictly increase, so an equal time is refused as well.
    if (!series.bars.empty() && bar.time <= series.bars.back().time)
      throw qelhost::CsvError(name, lineNo,
                     bar.time == series.bars.back().time
                         ? "date \"" + fields[0] + "\" repeats the previous bar's"
                         : "date \"" + fields[0] + "\" is before the previous bar's (oldest bar must come first)");
    series.bars.push_back(bar);
  }
  if (!haveHeader) throw qelhost::CsvError(name, lineNo == 0 ? 0 : 1, "empty file (no header)");
  if (series.bars.empty()) throw qelhost::CsvError(name, lineNo, "no bars after the header");
  return series;
}

}  // namespace qelref
