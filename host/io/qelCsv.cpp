/*
 * Turns the text of a price file into a BarSeries, oldest bar first, or throws a CsvError naming
 * the line at fault. A CsvChunkReader works in three steps: its constructor reads the header,
 * settles decimal mark and date order and cuts the rest into chunks at line ends; parseChunk()
 * reads one chunk with line numbers counted from the chunk's start; finish() adds the offsets,
 * checks the order across chunks and joins the bars. Constructor faults are stored and thrown by
 * finish(). Stamps are microseconds since 1970-01-01, and fields are views into the text, which
 * must outlive the reader.
 */
#include "host/io/qelCsv.h"
#include "host/io/qelJson.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace qelhost {

CsvError::CsvError(std::string file, int64_t line, std::string reason)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + reason),
      file_(std::move(file)),
      line_(line),
      reason_(std::move(reason)) {}

namespace {

// The stamp and number steps of a bar line, kept inline: they run for every field of every line.
#define QEL_CSV_INLINE [[gnu::always_inline]] inline

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Days from 1970-01-01 to a Gregorian date. Years are counted from March, so that the leap day
// falls at the end of a year and the month lengths follow one formula; 400-year eras of 146097
// days keep the rest small. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080, and 4 * 146097 + 135080 - 719468 gives 0.
QEL_CSV_INLINE int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted first to land in the era below:
  // year -1 belongs to era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, by the same March-based years and 400-year eras. The terms in yoe
// take out the leap days before dividing by 365. Month index mp runs from 0 for March to 11 for
// February, hence the shift by 3 or 9 and the year raised by one for January and February.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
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

// Reads exactly n digits from pos and refuses when the text is too short, so callers need no
// length check of their own. On failure out may hold a part of the number and must not be used.
QEL_CSV_INLINE bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t k = pos; k < pos + n; ++k) {
    if (!isDigit(s[k])) return false;
    out = out * 10 + (s[k] - '0');
  }
  return true;
}

bool validDate(int y, int mo, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1) return false;
  // Century years are leap only when 400 divides them: 29 February 2000 passes, 29 February 1900
  // does not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

// Builds microseconds since 1970-01-01 with no zone of its own: callers take the zone's offset off
// afterwards. The fields must have been checked, as an hour of 30 would simply run into the next
// day.
QEL_CSV_INLINE int64_t stampOf(int y, int mo, int d, int hh, int mm, int ss, int64_t frac) {
  const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return ((days * 24 + hh) * 60 + mm) * 60 * kMicrosPerSecond + ss * kMicrosPerSecond + frac;
}

// Digits after a decimal point as microseconds (beyond six are dropped); false when there are none.
bool fraction(std::string_view s, size_t& pos, int64_t& frac, size_t maxDigits = 64) {
  frac = 0;
  // The first digit is worth 100000 microseconds and each later one a tenth of the one before.
  // After six digits scale is 0, so further digits are consumed but add nothing: the digits
  // 1234567 give 123456, and a lone 5 gives 500000.
  int64_t scale = 100000;
  const size_t from = pos;
  while (pos < s.size() && isDigit(s[pos]) && pos - from < maxDigits) {
    frac += (s[pos] - '0') * scale;
    scale /= 10;
    ++pos;
  }
  return pos > from;
}

// "HH:MM[:SS[.f]]" from pos; pos moves past it.
QEL_CSV_INLINE bool clockTime(std::string_view s, size_t& pos, int& hh, int& mm, int& ss, int64_t& frac) {
  ss = 0;
  frac = 0;
  // The size test before s[pos + 2] keeps the read inside the text when it ends after the hour.
  // From "09:30:15.25" come 9, 30, 15 and 250000 microseconds.
  if (!digits(s, pos, 2, hh) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, mm))
    return false;
  pos += 5;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, ss)) return false;
    pos += 3;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      if (!fraction(s, pos, frac)) return false;
    }
  }
  return hh <= 23 && mm <= 59 && ss <= 59;
}

// "Z", "+HH", "+HH:MM" or "+HHMM" (or '-') from pos to the end: the offset east of UTC.
bool zoneOffset(std::string_view s, size_t pos, int64_t& offset) {
  // No zone at all counts as UTC with offset 0. A caller that demands a zone has to test for the
  // empty rest itself, as %z in formatStamp does.
  offset = 0;
  if (pos >= s.size()) return true;
  if (s.substr(pos) == "Z" || s.substr(pos) == "z") return true;
  if (s[pos] != '+' && s[pos] != '-') return false;
  const int sign = s[pos] == '-' ? -1 : 1;
  int hh = 0, mm = 0;
  const std::string_view z = s.substr(pos + 1);
  if (z.size() == 2 && digits(z, 0, 2, hh)) {
  } else if (z.size() == 4 && digits(z, 0, 2, hh) && digits(z, 2, 2, mm)) {
  } else if (z.size() == 5 && z[2] == ':' && digits(z, 0, 2, hh) && digits(z, 3, 2, mm)) {
  } else {
    return false;
  }
  if (hh > 23 || mm > 59) return false;
  // Positive means east of UTC, and callers subtract it: "+05:30" gives 19800 seconds, which turns
  // 14:30 local into 09:00 UTC.
  offset = sign * (hh * 60 + mm) * 60 * kMicrosPerSecond;
  return true;
}

// The value ambiguous means that the shape is a D/M/Y or M/D/Y date whose order is unknown; its
// values have not been checked at that point.
enum class Stamp { ok, bad, ambiguous };

// Epoch seconds (9 to 11 digits, optionally with a fraction) or milliseconds (12 to 14 digits).
Stamp epochStamp(std::string_view s, size_t intDigits, int64_t& micros) {
  if (intDigits > 14) return Stamp::bad;  // before the digits are summed, which would overflow
  int64_t whole = 0;
  for (size_t k = 0; k < intDigits; ++k) whole = whole * 10 + (s[k] - '0');
  // The number of digits alone tells the unit: 1459209600 has 10 and is read as seconds,
  // 1459209600000 has 13 and is read as milliseconds. Only the seconds form may carry a fraction,
  // since the other must fill the whole text.
  if (intDigits >= 9 && intDigits <= 11) {
    int64_t frac = 0;
    if (intDigits < s.size()) {
      size_t pos = intDigits + 1;
      if (!fraction(s, pos, frac) || pos != s.size()) return Stamp::bad;
    }
    micros = whole * kMicrosPerSecond + frac;
    return Stamp::ok;
  }
  if (intDigits >= 12 && intDigits <= 14 && intDigits == s.size()) {
    micros = whole * 1000;
    return Stamp::ok;
  }
  return Stamp::bad;
}

// The forms a stamp may take without --date-format: YYYY-MM-DD, YYYY/MM/DD (or YYYY.MM.DD) or
// YYYYMMDD, each
// optionally followed by ' ' or 'T', HH:MM[:SS[.f]] and a zone (Z or an offset, read as UTC);
// or epoch seconds or milliseconds. D/M/Y and M/D/Y forms (two- or four-digit years) cannot be
// told apart on their own: ambiguous, unless `order` (1 day first, 2 month first) says which.
Stamp autoStamp(std::string_view s, int64_t& micros, bool& hasTime, int order = 0) {
  hasTime = false;
  size_t k = 0;
  while (k < s.size() && isDigit(s[k])) ++k;
  int y = 0, mo = 0, d = 0;
  size_t pos = 0;
  // The canonical form first: most files are written so.
  if (k == 4 && s.size() >= 10 && (s[4] == '-' || s[4] == '/' || s[4] == '.') && s[7] == s[4] &&
      digits(s, 0, 4, y) && digits(s, 5, 2, mo) && digits(s, 8, 2, d)) {
    pos = 10;
  } else if (k == 8 && (s.size() == 8 || s[8] == ' ' || s[8] == 'T')) {
    digits(s, 0, 4, y);
    digits(s, 4, 2, mo);
    digits(s, 6, 2, d);
    pos = 8;
  } else if (k >= 9 && (k == s.size() || s[k] == '.')) {
    if (epochStamp(s, k, micros) != Stamp::ok) return Stamp::bad;
    // An epoch stamp has no written time, so it counts as having one unless it falls on midnight
    // UTC.
    hasTime = micros % kMicrosPerDay != 0;
    return Stamp::ok;
  } else if ((k == 1 || k == 2) && k < s.size() && (s[k] == '/' || s[k] == '.' || s[k] == '-')) {
    const char sep = s[k];
    size_t j = k + 1, m = j;
    while (m < s.size() && isDigit(s[m])) ++m;
    if (m - j < 1 || m - j > 2 || m >= s.size() || s[m] != sep) return Stamp::bad;
    size_t e = m + 1;
    while (e < s.size() && isDigit(s[e])) ++e;
    if (e - m - 1 != 2 && e - m - 1 != 4) return Stamp::bad;
    if (order == 0) return Stamp::ambiguous;
    int a = 0, b = 0;
    digits(s, 0, k, a);
    digits(s, j, m - j, b);
    digits(s, m + 1, e - m - 1, y);
    // Two-digit years below 69 are 20xx, the rest 19xx: 68 becomes 2068 and 69 becomes 1969. %y in
    // formatStamp splits at the same year, so both ways of reading agree.
    if (e - m - 1 == 2) y += y < 69 ? 2000 : 1900;
    d = order == 1 ? a : b;
    mo = order == 1 ? b : a;
    pos = e;
  } else {
    return Stamp::bad;
  }
  if (!validDate(y, mo, d)) return Stamp::bad;
  int hh = 0, mm = 0, ss = 0;
  int64_t frac = 0, offset = 0;
  if (pos < s.size()) {
    if (s[pos] != ' ' && s[pos] != 'T') return Stamp::bad;
    ++pos;
    if (!clockTime(s, pos, hh, mm, ss, frac)) return Stamp::bad;
    if (pos < s.size() && s[pos] == ' ') ++pos;
    if (!zoneOffset(s, pos, offset)) return Stamp::bad;
    hasTime = true;
  }
  // The zone is removed here: 14:30+02:00 becomes 12:30. A stamp without a zone is kept as
  // written, as if it were UTC.
  micros = stampOf(y, mo, d, hh, mm, ss, frac) - offset;
  return Stamp::ok;
}

// A separate Time column: HH:MM[:SS[.f]], HHMMSS or HHMM.
bool timeOfDay(std::string_view s, int64_t& micros) {
  int hh = 0, mm = 0, ss = 0;
  int64_t frac = 0;
  size_t pos = 0;
  // Lengths are tried before the colon forms. "093000" and "0930" are read by position, while
  // "9:30", also four long, fails on its colon and goes on to the branch that pads the hour to
  // 09:30.
  if (s.size() == 6 && digits(s, 0, 2, hh) && digits(s, 2, 2, mm) && digits(s, 4, 2, ss)) {
  } else if (s.size() == 4 && digits(s, 0, 2, hh) && digits(s, 2, 2, mm)) {
  } else if (s.size() >= 4 && s[1] == ':') {  // H:MM[:SS]
    const std::string padded = "0" + std::string(s);
    std::string_view p(padded);
    if (!clockTime(p, pos, hh, mm, ss, frac) || pos != p.size()) return false;
  } else if (!clockTime(s, pos, hh, mm, ss, frac) || pos != s.size()) {
    return false;
  }
  // clockTime has checked its ranges already; the digit-only forms above have not, so 2575 is
  // stopped here.
  if (hh > 23 || mm > 59 || ss > 59) return false;
  micros = ((hh * 60LL + mm) * 60 + ss) * kMicrosPerSecond + frac;
  return true;
}

// Lower case, because formatStamp folds the text to lower case and compares it with these; the
// index plus one is the month.
const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

// 1 to `maxDigits` digits from pos.
bool someDigits(std::string_view s, size_t& pos, size_t maxDigits, int& out) {
  const size_t from = pos;
  out = 0;
  while (pos < s.size() && isDigit(s[pos]) && pos - from < maxDigits) out = out * 10 + (s[pos++] - '0');
  return pos > from;
}

// strptime-style: %Y %y %m %d %e %H %I %M %S %f %p %b %B %h %z %T %F %D %%; blanks in the form
// match one or more blanks; anything else matches itself, case aside.
bool formatStamp(std::string_view s, const std::string& form, int64_t& micros, bool& hasTime) {
  std::string f;
  for (size_t k = 0; k < form.size(); ++k) {
    if (form[k] == '%' && k + 1 < form.size()) {
      const char c = form[k + 1];
      if (c == 'T') { f += "%H:%M:%S"; ++k; continue; }
      if (c == 'F') { f += "%Y-%m-%d"; ++k; continue; }
      if (c == 'D') { f += "%m/%d/%y"; ++k; continue; }
    }
    f.push_back(form[k]);
  }
  // A field the form does not name keeps these values, so a form without a year gives 1900 and one
  // without a day the first. pm stays -1 until a %p is read.
  int y = 1900, mo = 1, d = 1, hh = 0, mm = 0, ss = 0, pm = -1;
  int64_t frac = 0, offset = 0;
  bool twelve = false;
  hasTime = false;
  size_t pos = 0;
  for (size_t k = 0; k < f.size(); ++k) {
    const char c = f[k];
    if (isSpace(c)) {
      if (pos >= s.size() || !isSpace(s[pos])) return false;
      while (pos < s.size() && isSpace(s[pos])) ++pos;
      while (k + 1 < f.size() && isSpace(f[k + 1])) ++k;
      continue;
    }
    if (c != '%' || k + 1 >= f.size()) {
      if (pos >= s.size() || lowerAscii(s[pos]) != lowerAscii(c)) return false;
      ++pos;
      continue;
    }
    const char dir = f[++k];
    bool ok = true;
    switch (dir) {
      case 'Y': ok = digits(s, pos, 4, y); pos += 4; break;
      case 'y': {
        int yy = 0;
        ok = digits(s, pos, 2, yy);
        pos += 2;
        y = yy < 69 ? 2000 + yy : 1900 + yy;
        break;
      }
      case 'm': ok = someDigits(s, pos, 2, mo); break;
      case 'e':
        if (pos < s.size() && s[pos] == ' ') ++pos;
        [[fallthrough]];
      case 'd': ok = someDigits(s, pos, 2, d); break;
      case 'H': ok = someDigits(s, pos, 2, hh); hasTime = true; break;
      case 'I': ok = someDigits(s, pos, 2, hh) && hh >= 1 && hh <= 12; twelve = true; hasTime = true; break;
      case 'M': ok = someDigits(s, pos, 2, mm); hasTime = true; break;
      case 'S': ok = someDigits(s, pos, 2, ss); hasTime = true; break;
      case 'f': ok = fraction(s, pos, frac, 6); hasTime = true; break;
      case 'p': {
        // pos does not exceed the text's length here, thanks to the test at the end of each turn,
        // so substr cannot throw.
        const std::string_view rest = s.substr(pos, 2);
        if (rest.size() == 2 && (lowerAscii(rest[1]) == 'm') &&
            (lowerAscii(rest[0]) == 'a' || lowerAscii(rest[0]) == 'p')) {
          pm = lowerAscii(rest[0]) == 'p';
          pos += 2;
        } else {
          ok = false;
        }
        break;
      }
      case 'b': case 'B': case 'h': {
        ok = false;
        for (int m = 0; m < 12 && !ok; ++m) {
          const std::string_view full = kMonths[m];
          // The full name is tried before its first three letters; the other way round "March"
          // would match as "Mar" and leave "ch" unread.
          for (size_t len : {full.size(), size_t{3}}) {
            if (pos + len > s.size()) continue;
            bool same = true;
            for (size_t j = 0; j < len && same; ++j) same = lowerAscii(s[pos + j]) == full[j];
            if (same) {
              mo = m + 1;
              pos += len;
              ok = true;
              break;
            }
          }
        }
        break;
      }
      case 'z': {
        size_t e = pos;
        if (e < s.size() && (s[e] == 'Z' || s[e] == 'z')) {
          e += 1;
        } else if (e < s.size() && (s[e] == '+' || s[e] == '-')) {
          ++e;
          while (e < s.size() && (isDigit(s[e]) || s[e] == ':') && e - pos < 6) ++e;
        }
        // The test e > pos is needed because zoneOffset accepts an empty rest as UTC. The text is
        // cut at e so that what follows the zone is left to the rest of the form.
        ok = e > pos && zoneOffset(s.substr(0, e), pos, offset);
        pos = e;
        break;
      }
      case '%': ok = pos < s.size() && s[pos] == '%'; ++pos; break;
      default: return false;
    }
    if (!ok || pos > s.size()) return false;
  }
  // Text left over after the form is refused, so a form for the date alone does not silently drop
  // a time.
  if (pos != s.size()) return false;
  if (twelve) {
    if (pm < 0) pm = 0;
    hh = hh % 12 + (pm ? 12 : 0);
  }
  if (!validDate(y, mo, d) || hh > 23 || mm > 59 || ss > 59) return false;
  micros = stampOf(y, mo, d, hh, mm, ss, frac) - offset;
  return true;
}

// Plain decimals ("-12.50", "3602", ".5") with at most 18 digits: the digits make an exact
// integer and the power of ten is exact, so one division rounds exactly as strtod does. Anything
// else is left to strtod. `decimals` is the count of digits after the point (-1 without one).
QEL_CSV_INLINE bool plainDecimal(std::string_view f, double& value, int& decimals) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  size_t k = 0;
  const bool negative = !f.empty() && f[0] == '-';
  if (negative) ++k;
  // "-12.50" gives m 1250 and decimals 2, so 1250 / 100 is 12.5, negated at the end. The trailing
  // zero still counts as a decimal, which is how the file's price precision is learnt.
  uint64_t m = 0;
  int count = 0;
  decimals = -1;
  for (; k < f.size(); ++k) {
    const char c = f[k];
    if (isDigit(c)) {
      m = m * 10 + static_cast<uint64_t>(c - '0');
      if (++count > 18) return false;
      if (decimals >= 0) ++decimals;
    } else if (c == '.' && decimals < 0) {
      decimals = 0;
    } else {
      return false;
    }
  }
  // Up to 2^53 a double holds each integer exactly; beyond it the result could be rounded twice,
  // so strtod reads such numbers. A field with no digit, such as "-" or ".", goes there too and is
  // refused by the caller.
  if (count == 0 || m > (uint64_t{1} << 53)) return false;
  const double v = static_cast<double>(m) / kPow10[decimals > 0 ? decimals : 0];
  value = negative ? -v : v;
  return true;
}

std::string stemOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}


}  // namespace

// Makes a field from the file fit to show in a one-line message: quotes and backslashes are
// escaped, control bytes and bytes for which utf8Length gives 0 become \xNN, and text past about
// 60 bytes is cut. A field of 200 ASCII letters shows 60 and ends with "... (200 bytes)".
std::string quoteField(std::string_view field) {
  constexpr size_t kShown = 60;
  std::string out = "\"";
  size_t k = 0;
  for (; k < field.size() && k < kShown;) {
    const auto c = static_cast<unsigned char>(field[k]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++k;
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++k;
    } else if (const size_t n = c >= 0x80 ? utf8Length(field, k) : 0; n > 0) {
      out.append(field.substr(k, n));
      k += n;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++k;
    }
  }
  out.push_back('"');
  if (k < field.size()) out += "... (" + std::to_string(field.size()) + " bytes)";
  return out;
}

bool parseDateTime(const std::string& text, int64_t& micros, bool& hasTime) {
  return autoStamp(trim(text), micros, hasTime) == Stamp::ok;
}

std::string formatDateTime(int64_t micros, bool withTime) {
  int64_t days = micros / kMicrosPerDay;
  int64_t rest = micros % kMicrosPerDay;
  // Division rounds towards zero, so a stamp before 1970 needs its day lowered: -1 microsecond
  // gives day 0 and rest -1, corrected to day -1 and 23:59:59.
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[48];
  const int64_t secs = rest / kMicrosPerSecond;
  if (withTime)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y),
                  m, d, static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60));
  else
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return buf;
}

std::string isoDateTime(int64_t micros) {
  std::string s = formatDateTime(micros, true);
  // Index 10 is the blank between date and time when the year has four digits. No zone is written.
  s[10] = 'T';
  // The remainder is made non-negative in the same direction as formatDateTime rounds, so the
  // fraction belongs to the second shown: -1 gives 23:59:59.999999.
  const int64_t frac = ((micros % kMicrosPerSecond) + kMicrosPerSecond) % kMicrosPerSecond;
  if (frac != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(frac));
    s += buf;
  }
  return s;
}

namespace {

using Layout = CsvChunkReader::Layout;

// At most this many leading fields of a line are looked at; a column further right cannot be used.
constexpr size_t kMaxKept = 64;

// A field trimmed, and without the double quotes around it.
inline std::string_view cleanField(std::string_view f) {
  f = trim(f);
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = trim(f.substr(1, f.size() - 2));
  return f;
}

// The first `keep` fields of a line; returns how many fields there are. A separator inside
// double quotes does not end a field.
size_t splitQuoted(std::string_view line, char sep, size_t keep, std::string_view* out) {
  size_t n = 0, start = 0;
  bool quoted = false;
  // k runs one past the end so that the last field is closed without a separator. An unclosed
  // quote swallows the rest of the line as one field, and the count of fields may then come out
  // short.
  for (size_t k = 0; k <= line.size(); ++k) {
    if (k < line.size()) {
      const char c = line[k];
      if (c == '"') quoted = !quoted;
      if (c != sep || quoted) continue;
    }
    if (n < keep) out[n] = cleanField(line.substr(start, k - start));
    ++n;
    start = k + 1;
  }
  return n;
}

// Splits without copying: out receives views into the line, and the return value counts all
// fields, also those beyond keep. A caller that reuses out has to look at the count first, since a
// short line leaves later entries as they were.
inline size_t splitFields(std::string_view line, char sep, size_t keep, std::string_view* out) {
  const char* p = line.data();
  const char* const end = p + line.size();
  size_t n = 0;
  for (;;) {
    // After a trailing separator p equals end, memchr finds nothing in zero bytes and one more,
    // empty field is counted: "1,2," has three.
    const char* q = static_cast<const char*>(std::memchr(p, sep, static_cast<size_t>(end - p)));
    const char* fe = q ? q : end;
    while (p < fe && isSpace(*p)) ++p;
    // A field in quotes may hold the separator: such lines take the slow road.
    if (p < fe && *p == '"') return splitQuoted(line, sep, keep, out);
    if (n < keep) {
      const char* b = fe;
      while (b > p && isSpace(b[-1])) --b;
      out[n] = std::string_view(p, static_cast<size_t>(b - p));
    }
    ++n;
    if (!q) return n;
    p = q + 1;
  }
}

// A header name without case, blanks, punctuation or MetaTrader's angle brackets.
std::string headerKey(std::string_view name) {
  // "<DATE>", "Date" and "DATE" all become "date", and "Adj Close" becomes "adjclose". An asterisk
  // stays, which is why roleOf lists "adjclose*" too.
  std::string key;
  for (char c : name)
    if (!isSpace(c) && c != '_' && c != '-' && c != '.' && c != '/' && c != '<' && c != '>' && c != '"')
      key.push_back(lowerAscii(c));
  return key;
}

// The order matters: parseHeader tests for a price column with the range kOpen to kClose and
// indexes its role names by these values. kRoles is their count.
enum Role { kDate, kTime, kStamp, kOpen, kHigh, kLow, kClose, kVolume, kAdjClose, kRoles };

int roleOf(const std::string& key) {
  struct Alias {
    const char* key;
    int role;
  };
  static const Alias kAliases[] = {
      {"date", kDate},          {"time", kTime},
      {"datetime", kStamp},     {"timestamp", kStamp}, {"dateandtime", kStamp},
      {"opentime", kStamp},  // Binance klines
      {"open", kOpen},          {"high", kHigh},       {"low", kLow},
      {"close", kClose},        {"volume", kVolume},   {"vol", kVolume},
      {"adjclose", kAdjClose},  {"adjustedclose", kAdjClose}, {"adjclose*", kAdjClose},
  };
  for (const Alias& a : kAliases)
    if (key == a.key) return a.role;
  return -1;
}

// The header line into a layout; false with `reason` when it is not a usable header.
bool parseHeader(std::string_view line, const CsvOptions& options, Layout& L, std::string& reason) {
  // The separator is the one of comma, semicolon and tab the header uses most.
  size_t counts[3] = {0, 0, 0};
  const char seps[3] = {',', ';', '\t'};
  for (char c : line)
    for (int s = 0; s < 3; ++s) counts[s] += c == seps[s];
  int best = 0;
  for (int s = 1; s < 3; ++s)
    if (counts[s] > counts[best]) best = s;
  L.separator = seps[best];
  std::vector<std::string_view> fields(kMaxKept);
  L.columns = splitFields(line, L.separator, kMaxKept, fields.data());
  int at[kRoles];
  std::fill(std::begin(at), std::end(at), -1);
  const char* const kRoleNames[] = {"Date", "Time", "Timestamp", "Open", "High", "Low", "Close", "Volume", "Adj Close"};
  const std::string expected =
      " (expected Date, Open, High, Low, Close columns in any order, with optional Time, Volume "
      "and Adj Close; Datetime or Timestamp may stand for Date)";
  // A line is quoted back only once it names price columns: the first line of any other file
  // (a link in a scanned folder to a private file) is not shown in a message or a report.
  bool priceColumns = false;
  for (size_t k = 0; k < std::min(L.columns, kMaxKept); ++k) {
    const int role = roleOf(headerKey(fields[k]));
    priceColumns = priceColumns || (role >= kOpen && role <= kClose);
  }
  if (!priceColumns) {
    reason = "not a price file (its first line names no Open, High, Low or Close column)";
    return false;
  }
  for (size_t k = 0; k < std::min(L.columns, kMaxKept); ++k) {
    L.names.emplace_back(fields[k]);
    const int role = roleOf(headerKey(fields[k]));
    if (role < 0) continue;
    // Two columns with one role, such as Volume and Vol, are refused because nothing tells which
    // to read.
    if (at[role] >= 0) {
      reason = "bad header " + quoteField(trim(line)) + ": two " + kRoleNames[role] + " columns";
      return false;
    }
    at[role] = static_cast<int>(k);
  }
  if (at[kStamp] >= 0 && at[kDate] >= 0) {
    reason = "bad header " + quoteField(trim(line)) + ": both " + quoteField(L.names[at[kStamp]]) +
             " and " + quoteField(L.names[at[kDate]]) + " give the date";
    return false;
  }
  // A Datetime/Timestamp column, or a lone Time column (epoch time), is the whole stamp.
  L.date = at[kStamp] >= 0 ? at[kStamp] : at[kDate] >= 0 ? at[kDate] : at[kTime];
  // Time is joined to a Date column only; beside a Datetime or Timestamp column it is ignored.
  L.time = at[kDate] >= 0 ? at[kTime] : -1;
  L.open = at[kOpen];
  L.high = at[kHigh];
  L.low = at[kLow];
  L.close = at[kClose];
  L.volume = at[kVolume];
  L.adjClose = at[kAdjClose];
  std::string missing;
  const std::pair<int, const char*> needed[] = {{L.date, "Date"}, {L.open, "Open"}, {L.high, "High"},
                                                {L.low, "Low"},   {L.close, "Close"}};
  for (const auto& [col, name] : needed)
    if (col < 0) missing += std::string(missing.empty() ? "" : ", ") + name;
  if (!missing.empty()) {
    reason = "bad header " + quoteField(trim(line)) + ": no " + missing + " column" + expected;
    return false;
  }
  if (options.adjusted && L.adjClose < 0) {
    reason = "bad header " + quoteField(trim(line)) + ": no Adj Close column for --adjusted";
    return false;
  }
  // Without --adjusted the column is dropped here, so bad values in it do not fail a line and kept
  // need not reach it.
  if (!options.adjusted) L.adjClose = -1;
  // kept becomes the furthest column in use plus one, which lets splitFields store no more than is
  // needed. An absent column is -1 and adds 0.
  for (int col : {L.date, L.time, L.open, L.high, L.low, L.close, L.volume, L.adjClose})
    L.kept = std::max(L.kept, static_cast<size_t>(col + 1));
  return true;
}

std::string fieldName(const Layout& L, int col) { return L.names[static_cast<size_t>(col)]; }

// The stamp as written, for messages: the Date and Time fields joined by a space.
std::string stampText(std::string_view date, std::string_view time) {
  return time.empty() ? std::string(date) : std::string(date) + " " + std::string(time);
}

std::string stampName(const Layout& L) {
  return L.time >= 0 ? fieldName(L, L.date) + " and " + fieldName(L, L.time) : fieldName(L, L.date);
}

// One number field; `price` fields must lie within the price limits, the volume be 0 or more.
bool parseNumber(std::string_view f, const Layout& L, int col, bool price, bool plain, double& v,
                 int& dec, std::string& reason) {
  const auto name = [&] { return L.names[static_cast<size_t>(col)]; };
  if (f.empty()) {
    reason = name() + ": empty";
    return false;
  }
  const std::string_view written = f;
  char swapped[40];
  if (L.decimal == ',') {
    // A decimal comma is read as a point; a point there is no number of this file.
    if (f.size() >= sizeof swapped || f.find('.') != std::string_view::npos) {
      reason = name() + ": bad number " + quoteField(f) + " (the file writes decimal commas)";
      return false;
    }
    // The copy fits because longer fields were refused above. "1234,50" becomes "1234.50", while
    // "1.234,50" has already been turned away for its point.
    for (size_t k = 0; k < f.size(); ++k) swapped[k] = f[k] == ',' ? '.' : f[k];
    f = std::string_view(swapped, f.size());
  }
  if (plain || !plainDecimal(f, v, dec)) {
    const std::string text(f);
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // strtod also reads hexadecimal, infinities and NaN; a price file has plain decimals only.
    if (end != text.c_str() + text.size() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) {
      // "inf" and "nan" are read in full by strtod but contain letters that are not allowed, so
      // they get a message of their own.
      if (!std::isfinite(v) && end == text.c_str() + text.size())
        reason = name() + ": not a finite number (" + quoteField(written) + ")";
      else
        reason = name() + ": bad number " + quoteField(written);
      return false;
    }
    if (!std::isfinite(v)) {
      reason = name() + ": " + quoteField(written) + " is beyond the range of numbers";
      return false;
    }
    // The digits after the point are counted only without an exponent: 1.5e3 says nothing about
    // the file's price precision, so it gives -1.
    const auto dot = text.find('.');
    dec = dot != std::string::npos && text.find_first_of("eE") == std::string::npos
              ? static_cast<int>(text.size() - dot - 1)
              : -1;
  }
  if (price) {
    if (!(v > 0.0)) {
      reason = name() + ": must be above 0 (" + quoteField(written) + ")";
      return false;
    }
    if (v < kMinPrice) {
      reason = name() + ": " + quoteField(written) + " is below 0.00000001, the smallest price read";
      return false;
    }
    if (v > kMaxPrice) {
      reason = name() + ": " + quoteField(written) + " is above 1e15, the largest price read";
      return false;
    }
  } else {
    if (v < 0.0) {
      reason = name() + ": must not be negative (" + quoteField(written) + ")";
      return false;
    }
    if (v > FLT_MAX) {
      reason = name() + ": " + quoteField(written) + " is beyond single precision";
      return false;
    }
  }
  return true;
}

// The --date-format that fits a day-first or month-first date as written ("29.03.2016 14:30").
std::string dateFormatHint(std::string_view date) {
  size_t k = 0;
  while (k < date.size() && isDigit(date[k])) ++k;
  const char sep = k < date.size() ? date[k] : '/';
  size_t e = date.find_first_of(" T");
  // For "29.03.2016 14:30" the day part has four year digits and the rest one colon, which gives
  // --date-format "%d.%m.%Y %H:%M". Quotes are added when the form has a blank, so that a shell
  // passes it as one argument.
  const std::string_view day = date.substr(0, e);
  const bool shortYear = day.size() - day.find_last_of(sep) - 1 == 2;
  std::string clock;
  if (e != std::string_view::npos) clock = std::count(date.begin() + e, date.end(), ':') >= 2 ? " %H:%M:%S" : " %H:%M";
  const std::string y = shortYear ? "%y" : "%Y", sp(1, sep);
  const std::string dayFirst = "%d" + sp + "%m" + sp + y + clock, monthFirst = "%m" + sp + "%d" + sp + y + clock;
  const auto quoted = [](const std::string& f) { return f.find(' ') == std::string::npos ? f : "\"" + f + "\""; };
  // Dotted dates are day-first wherever they are written.
  if (sep == '.') return "--date-format " + quoted(dayFirst);
  return "--date-format " + quoted(monthFirst) + " or --date-format " + quoted(dayFirst);
}

// Yahoo writes "null" for the prices of a day without trading; other tools NaN or nothing.
inline bool noPrice(std::string_view f) {
  if (f.empty()) return true;
  if (f.size() != 3 && f.size() != 4) return false;
  std::string k;
  for (char c : f) k.push_back(lowerAscii(c));
  return k == "null" || k == "nan";
}

// kNoPrices is not a fault: the caller counts the line and goes on, whereas kBadLine ends the
// chunk.
enum LineRead { kBadLine, kBarLine, kNoPrices };

// One bar line (neither blank nor the header) into `bar`; on a fault, kBadLine with `reason` set.
// A line whose open, high, low and close are all missing is kNoPrices. The checks run in a fixed
// order so that a line with several faults reports the same one always.
LineRead parseBarLine(std::string_view line, const Layout& L, const CsvOptions& o, std::string_view* fields,
                      Bar& bar, bool& hasTime, int& decimals, std::string_view& date,
                      std::string_view& time, std::string& reason) {
  // The count of fields must equal the header's; a line cut short or with an extra separator would
  // otherwise put values in the wrong columns. It also makes sure that the entries of fields used
  // below were written for this line.
  const size_t n = splitFields(line, L.separator, L.kept, fields);
  if (n != L.columns) {
    reason = "expected " + std::to_string(L.columns) + " fields, found " + std::to_string(n);
    return kBadLine;
  }
  date = fields[L.date];
  time = L.time >= 0 ? fields[L.time] : std::string_view();
  if (!o.dateFormat.empty()) {
    // Date and Time are joined by one blank before matching, so with a Time column the form has to
    // cover both, as in "%d/%m/%Y %H:%M".
    const std::string text = stampText(date, time);
    if (!formatStamp(text, o.dateFormat, bar.time, hasTime)) {
      reason = stampName(L) + ": " + quoteField(text) + " does not fit --date-format " + quoteField(o.dateFormat);
      return kBadLine;
    }
  } else {
    const Stamp st = autoStamp(date, bar.time, hasTime, L.dateOrder);
    if (st == Stamp::ambiguous) {
      reason = fieldName(L, L.date) + ": " + quoteField(date) +
               " may be day-first or month-first, and no date of the file has a day above 12 to "
               "tell; give the form with --date-format, e.g. " + dateFormatHint(date);
      return kBadLine;
    }
    if (st != Stamp::ok) {
      reason = fieldName(L, L.date) + ": bad date " + quoteField(date) +
               " (expected YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD with an optional time, ISO 8601, "
               "or epoch seconds or milliseconds; other forms with --date-format)";
      return kBadLine;
    }
    if (L.time >= 0) {
      int64_t tod = 0;
      if (hasTime) {
        reason = fieldName(L, L.date) + ": " + quoteField(date) + " already has a time, so " +
                 quoteField(fieldName(L, L.time)) + " cannot be joined to it";
        return kBadLine;
      }
      if (!timeOfDay(time, tod)) {
        reason = fieldName(L, L.time) + ": bad time " + quoteField(time) + " (expected HH:MM[:SS] or HHMMSS)";
        return kBadLine;
      }
      // Read apart, the date gives midnight and the time of day is added to it: 2016-03-29 and
      // 09:30 make one stamp.
      bar.time += tod;
      hasTime = true;
    }
  }
  const int cols[] = {L.open, L.high, L.low, L.close};
  double* values[] = {&bar.open, &bar.high, &bar.low, &bar.close};
  // Tested after the date, so a line without prices must still have a date that reads. When just
  // some of the four are missing, the line goes on and parseNumber refuses it.
  if (noPrice(fields[cols[0]]) && noPrice(fields[cols[1]]) && noPrice(fields[cols[2]]) &&
      noPrice(fields[cols[3]]))
    return kNoPrices;
  int dec = -1;
  for (int k = 0; k < 4; ++k) {
    if (!parseNumber(fields[cols[k]], L, cols[k], true, o.plainNumbers, *values[k], dec, reason))
      return kBadLine;
    // The finest price of the chunk sets its decimals, capped at 8; tickSizeOf later turns the
    // file's value into a tick. Volume decimals do not count.
    if (dec >= 0) decimals = std::max(decimals, std::min(dec, 8));
  }
  bar.volume = 0;
  if (L.volume >= 0 && !fields[L.volume].empty() &&
      !parseNumber(fields[L.volume], L, L.volume, false, o.plainNumbers, bar.volume, dec, reason))
    return kBadLine;
  if (bar.high < bar.low) {
    reason = fieldName(L, L.high) + " is below " + fieldName(L, L.low);
    return kBadLine;
  }
  if (bar.high < bar.open || bar.high < bar.close) {
    reason = fieldName(L, L.high) + " is below " + fieldName(L, L.open) + " or " + fieldName(L, L.close);
    return kBadLine;
  }
  if (bar.low > bar.open || bar.low > bar.close) {
    reason = fieldName(L, L.low) + " is above " + fieldName(L, L.open) + " or " + fieldName(L, L.close);
    return kBadLine;
  }
  if (L.adjClose >= 0) {
    double adj = 0;
    if (!parseNumber(fields[L.adjClose], L, L.adjClose, true, o.plainNumbers, adj, dec, reason))
      return kBadLine;
    if (dec >= 0) decimals = std::max(decimals, std::min(dec, 8));
    // A price equal to the close becomes the adjusted close itself, so the bar stays consistent.
    const double f = adj / bar.close;
    auto scaled = [&](double v) { return v == bar.close ? adj : v * f; };
    // With close 100, adjusted close 50 and f 0.5, an open, high and low of 98, 102 and 96 become
    // 49, 51 and 48. scaled() reads bar.close, so bar.close must be replaced after the other
    // prices. max, min and clamp undo rounding that could put the close or open outside the range.
    bar.open = scaled(bar.open);
    bar.high = std::max({scaled(bar.high), adj});
    bar.low = std::min({scaled(bar.low), adj});
    bar.open = std::clamp(bar.open, bar.low, bar.high);
    bar.close = adj;
    // The scaled prices must fit where the written ones must, or the engine refuses the bar.
    for (int k = 0; k < 3; ++k) {
      const double v = *values[k];
      if (v >= kMinPrice && v <= kMaxPrice) continue;
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.10g", v);
      reason = fieldName(L, cols[k]) + " adjusted by " + fieldName(L, L.adjClose) + " " +
               quoteField(fields[L.adjClose]) + " is " + shown +
               (v >= kMinPrice ? ", above 1e15, the largest price read"
                               : ", below 0.00000001, the smallest price read");
      return kBadLine;
    }
  }
  return kBarLine;
}

std::string tooLongLine() {
  return "a line longer than " + std::to_string(kMaxLineBytes) + " bytes; no price file has one";
}

std::string risingFault(const std::string& name, const std::string& stamp, bool repeats) {
  return repeats ? name + ": " + quoteField(stamp) + " repeats the previous bar's"
                 : name + ": " + quoteField(stamp) +
                       " is before the previous bar's (bars must run oldest first, or newest first "
                       "throughout)";
}

std::string fallingFault(const std::string& name, const std::string& stamp, bool repeats) {
  return repeats ? name + ": " + quoteField(stamp) + " repeats the previous bar's"
                 : name + ": " + quoteField(stamp) +
                       " is after the previous bar's in a file that runs newest first";
}

}  // namespace

namespace {

// The non-blank lines of a text one by one, with their numbers and where they start.
struct LineCursor {
  std::string_view text;
  size_t pos = 0;
  int64_t line = 0;
  // Blank lines are skipped but still counted, so line stays the file's own number. The cursor is
  // a small value: copies of it look ahead without moving the original.
  bool next(std::string_view& ln, size_t& start) {
    while (pos < text.size()) {
      const size_t nl = text.find('\n', pos);
      const size_t end = nl == std::string_view::npos ? text.size() : nl;
      start = pos;
      ln = text.substr(pos, end - pos);
      pos = nl == std::string_view::npos ? text.size() : nl + 1;
      ++line;
      if (ln.size() > kMaxLineBytes) return true;  // refused where it is read, blank or not
      if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
      if (line == 1 && ln.substr(0, 3) == "\xEF\xBB\xBF") {
        ln.remove_prefix(3);
        start += 3;
      }
      if (!isBlank(ln)) return true;
    }
    return false;
  }
};

// A loose test that only has to tell numbers from words; "1-2" passes here and is refused later by
// parseNumber.
bool numberLike(std::string_view f) {
  bool digit = false;
  for (char c : f) {
    if (isDigit(c)) digit = true;
    else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') return false;
  }
  return digit;
}

enum Headerless { kHeader, kBinance, kMt4, kOtherShape };

// A first line that begins with a digit is no header: the bars of a Binance klines file (open
// time in epoch milliseconds, then open, high, low, close, volume and more) or of a MetaTrader 4
// history export (YYYY.MM.DD,HH:MM, then open, high, low, close, volume), or of neither.
Headerless headerlessShape(std::string_view line) {
  std::string_view f[16];
  const size_t n = splitFields(line, ',', 16, f);
  if (f[0].empty() || !isDigit(f[0][0])) return kHeader;
  const auto numbers = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (!numberLike(f[k])) return false;
    return true;
  };
  const auto allDigits = [](std::string_view x) {
    for (char c : x)
      if (!isDigit(c)) return false;
    return true;
  };
  if (n >= 6 && f[0].size() >= 12 && f[0].size() <= 14 && allDigits(f[0]) && numbers(1, 6)) return kBinance;
  int v = 0;
  if (n == 7 && f[0].size() == 10 && digits(f[0], 0, 4, v) && f[0][4] == '.' && digits(f[0], 5, 2, v) &&
      f[0][7] == '.' && digits(f[0], 8, 2, v) && (f[1].size() == 5 || f[1].size() == 8) &&
      digits(f[1], 0, 2, v) && f[1][2] == ':' && digits(f[1], 3, 2, v) && numbers(2, 7))
    return kMt4;
  return kOtherShape;
}

void headerlessLayout(Headerless shape, size_t columns, Layout& L) {
  static const char* const kBinanceNames[] = {"Open time",  "Open",         "High",
                                              "Low",        "Close",        "Volume",
                                              "Close time", "Quote volume", "Trades",
                                              "Taker buy base volume", "Taker buy quote volume", "Ignore"};
  static const char* const kMt4Names[] = {"Date", "Time", "Open", "High", "Low", "Close", "Volume"};
  L.separator = ',';
  L.columns = columns;
  L.names.clear();
  for (size_t k = 0; k < std::min(columns, kMaxKept); ++k) {
    const char* known = shape == kBinance ? (k < 12 ? kBinanceNames[k] : nullptr) : (k < 7 ? kMt4Names[k] : nullptr);
    L.names.push_back(known ? known : "field " + std::to_string(k + 1));
  }
  // at is the column of the open price, and high, low, close and volume follow it: columns 1 to 5
  // for Binance, 2 to 6 for MetaTrader 4. kept is one past the volume, 6 or 7.
  const int at = shape == kBinance ? 1 : 2;
  L.date = 0;
  L.time = shape == kBinance ? -1 : 1;
  L.open = at;
  L.high = at + 1;
  L.low = at + 2;
  L.close = at + 3;
  L.volume = at + 4;
  L.adjClose = -1;
  L.kept = static_cast<size_t>(at + 5);
}

// The first field of a line as a header key.
std::string firstKey(std::string_view line, char sep) {
  std::string_view f[1];
  splitFields(line, sep, 1, f);
  return headerKey(f[0]);
}

}  // namespace

// Settles what the chunks need to know before they can be read apart: layout, decimal mark, date
// order and where each chunk lies. A fault sets errorLine_ and error_ and returns with no chunks,
// so that finish() is the one place that throws it.
CsvChunkReader::CsvChunkReader(std::string_view text, std::string name, size_t chunkBytes,
                               const CsvOptions& options)
    : text_(text), name_(std::move(name)), options_(options) {
  // The header is the first line that is not blank.
  LineCursor cur{text_};
  std::string_view ln;
  size_t start = 0, pos = 0;
  if (!cur.next(ln, start)) {
    errorLine_ = cur.line == 0 ? 0 : 1;
    error_ = "empty file (no header)";
    return;
  }
  int64_t line = cur.line;
  if (ln.size() > kMaxLineBytes) {
    errorLine_ = line;
    error_ = tooLongLine();
    return;
  }
  if (const Headerless shape = headerlessShape(ln); shape != kHeader) {
    if (shape == kOtherShape) {
      // Not quoted: nothing says yet that the file is a price file.
      errorLine_ = line;
      error_ = "not a price file: a first line without a header must have the shape of Binance "
               "klines (open time in epoch milliseconds, then open, high, low, close, volume) or of "
               "a MetaTrader 4 export (YYYY.MM.DD,HH:MM, then open, high, low, close, volume)";
      return;
    }
    std::string_view f[1];
    headerlessLayout(shape, splitFields(ln, ',', 1, f), layout_);
    headerLine_ = line - 1;
    pos = start;
    notices_.push_back(name_ + ": no header; read as " +
                       (shape == kBinance ? std::string("Binance klines (open time in epoch milliseconds, "
                                                        "open, high, low, close, volume)")
                                          : std::string("a MetaTrader 4 export (date, time, open, high, "
                                                        "low, close, volume)")));
  } else {
    std::string header(ln);
    if (!parseHeader(ln, options_, layout_, error_)) {
      // yfinance: a Price row naming the columns, a Ticker row and a Date row naming the first.
      LineCursor ahead = cur;
      std::string_view ticker, dateRow;
      size_t at = 0;
      const char sep = ln.find(',') != std::string_view::npos ? ',' : ln.find(';') != std::string_view::npos ? ';' : '\t';
      // Unless the first rows really are Price and Ticker, error_ keeps the reason parseHeader
      // gave for the first line.
      if (firstKey(ln, sep) != "price" || !ahead.next(ticker, at) || firstKey(ticker, sep) != "ticker") {
        errorLine_ = line;
        return;
      }
      std::string dateName = "Date";
      // The Date row is used up only when its other fields are empty; otherwise ahead stays after
      // the Ticker row and this line is read as a bar.
      LineCursor third = ahead;
      if (third.next(dateRow, at)) {
        std::string_view f[kMaxKept];
        const size_t n = splitFields(dateRow, sep, kMaxKept, f);
        bool rest = true;
        for (size_t k = 1; k < std::min(n, kMaxKept); ++k) rest = rest && f[k].empty();
        const std::string key = headerKey(f[0]);
        if (rest && (key == "date" || key == "datetime")) {
          dateName = std::string(f[0]);
          ahead = third;
        }
      }
      // "Price,Close,High,Low,Open,Volume" becomes "Date,Close,High,Low,Open,Volume": just the
      // first name is replaced, and the columns keep their places.
      const size_t cut = ln.find(sep);
      header = dateName + std::string(cut == std::string_view::npos ? std::string_view() : ln.substr(cut));
      error_.clear();
      // parseHeader appends names and so needs a fresh layout after the failed attempt.
      layout_ = Layout();
      if (!parseHeader(header, options_, layout_, error_)) {
        errorLine_ = line;
        return;
      }
      cur = ahead;
    }
    headerLine_ = cur.line;
    pos = cur.pos;
  }
  // Decimal commas: only beside ';' or tab, and only when every price of the first lines agrees.
  const int priceCols[] = {layout_.open, layout_.high, layout_.low, layout_.close, layout_.adjClose};
  std::string_view fields[kMaxKept];
  // With commas as separators a decimal comma cannot be told from the end of a field, so the point
  // is kept. For the others up to 20 lines are sampled; "1234,50" beside "1234.50" leaves the
  // point in force, and parseNumber then refuses the comma.
  if (layout_.separator != ',') {
    LineCursor look{text_, pos, headerLine_};
    bool comma = false, point = false;
    for (int k = 0; k < 20 && look.next(ln, start); ++k) {
      if (splitFields(ln, layout_.separator, layout_.kept, fields) != layout_.columns) continue;
      for (int col : priceCols) {
        if (col < 0) continue;
        const std::string_view f = fields[col];
        const bool c = f.find(',') != std::string_view::npos, p = f.find('.') != std::string_view::npos;
        comma = comma || c;
        point = point || p;
      }
    }
    if (comma && !point) layout_.decimal = ',';
  }
  // Day-first or month-first dates: a day above 12 anywhere in the file tells which.
  if (options_.dateFormat.empty()) {
    LineCursor look{text_, pos, headerLine_};
    int64_t stamp = 0;
    bool hasTime = false;
    if (look.next(ln, start) && splitFields(ln, layout_.separator, layout_.kept, fields) == layout_.columns &&
        autoStamp(fields[layout_.date], stamp, hasTime) == Stamp::ambiguous) {
      look = LineCursor{text_, pos, headerLine_};
      int64_t lineOf[3] = {0, 0, 0};
      std::string dateOf[3];
      // The search goes on until both orders have been seen, because a later date can contradict
      // the first evidence. 13/04/2016 proves day first, 04/13/2016 month first, 03/04/2016
      // nothing.
      while (look.next(ln, start) && (lineOf[1] == 0 || lineOf[2] == 0)) {
        if (splitFields(ln, layout_.separator, layout_.kept, fields) != layout_.columns) continue;
        const std::string_view d = fields[layout_.date];
        size_t p = 0;
        int a = 0, b = 0;
        if (!someDigits(d, p, 2, a) || p >= d.size() || isDigit(d[p])) continue;
        ++p;
        if (!someDigits(d, p, 2, b)) continue;
        const int order = a > 12 && a <= 31 ? 1 : b > 12 && b <= 31 ? 2 : 0;
        if (order != 0 && lineOf[order] == 0) {
          lineOf[order] = look.line;
          dateOf[order] = std::string(d);
        }
      }
      const std::string dateName = fieldName(layout_, layout_.date);
      // With both orders proved the file is refused at the later of the two lines; 3 - later is
      // the index of the other.
      if (lineOf[1] != 0 && lineOf[2] != 0) {
        const int later = lineOf[1] > lineOf[2] ? 1 : 2;
        errorLine_ = lineOf[later];
        error_ = dateName + ": " + quoteField(dateOf[later]) + " is " + (later == 1 ? "day" : "month") +
                 "-first, but " + quoteField(dateOf[3 - later]) + " at line " + std::to_string(lineOf[3 - later]) +
                 " is " + (later == 1 ? "month" : "day") + "-first; give the form with --date-format";
        return;
      }
      // When no date settles it dateOrder is left alone, and parseBarLine reports the first bar's
      // date as ambiguous.
      for (int order : {1, 2}) {
        if (lineOf[order] == 0) continue;
        layout_.dateOrder = order;
        notices_.push_back(name_ + ": dates read " + (order == 1 ? "day" : "month") + "-first, as " +
                           quoteField(dateOf[order]) + " at line " + std::to_string(lineOf[order]) + " shows");
      }
    }
  }
  // The rest in chunks that end just after a line end (the last one at the end of the text).
  while (pos < text_.size()) {
    Chunk c;
    c.begin = pos;
    if (chunkBytes == 0 || text_.size() - pos <= chunkBytes) {
      c.end = text_.size();
    } else {
      // The search begins at the chunk's last byte, so a line end exactly there closes the chunk:
      // with chunkBytes 100 and a line end at byte 99 the chunk is 100 bytes. Otherwise the chunk
      // runs on to the next line end, so that no line is split between two chunks.
      const size_t nl = text_.find('\n', pos + chunkBytes - 1);
      c.end = nl == std::string_view::npos ? text_.size() : nl + 1;
    }
    pos = c.end;
    chunks_.push_back(std::move(c));
  }
}

// Fills its own chunk and only reads the shared layout, options and text, so chunks may be parsed
// in any order. Line numbers start from 1 within the chunk, and finish() adds what lies before it.
// Bars are appended, so a chunk is to be parsed once.
void CsvChunkReader::parseChunk(size_t k) {
  Chunk& c = chunks_.at(k);
  const char* p = text_.data() + c.begin;
  const char* const end = text_.data() + c.end;
  c.bars.reserve((c.end - c.begin) / 40 + 1);  // real bar lines run from 40 bytes up
  int64_t line = 0;
  std::string reason;
  const std::string name = stampName(layout_);
  std::string_view fields[kMaxKept];
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* le = nl ? nl : end;
    std::string_view ln(p, static_cast<size_t>(le - p));
    p = nl ? nl + 1 : end;
    ++line;
    if (ln.size() > kMaxLineBytes) {
      c.field = {line, tooLongLine()};
      break;
    }
    if (!ln.empty() && ln.back() == '\r') ln.remove_suffix(1);
    if (isBlank(ln)) continue;
    Bar bar;
    bool hasTime = false;
    std::string_view date, time;
    const LineRead got = parseBarLine(ln, layout_, options_, fields, bar, hasTime, c.priceDecimals, date, time, reason);
    if (got == kNoPrices) {
      if (c.skipped++ == 0) c.firstSkipped = line;
      continue;
    }
    if (got == kBadLine) {
      // The file's last line, with no line end yet: still being written, most likely.
      if (!nl && c.end == text_.size()) c.partial = {line, std::move(reason)};
      else c.field = {line, std::move(reason)};
      break;
    }
    if (c.bars.empty()) {
      c.firstBarLine = line;
      c.firstStamp = stampText(date, time);
    } else {
      // The chunk cannot know which way the file runs, so the first breach of each order is noted
      // and finish() uses the one that applies. In a file running oldest first the second bar
      // already fills falling, which is then ignored. Equal stamps breach both.
      const int64_t prev = c.bars.back().time;
      if (c.rising.line == 0 && bar.time <= prev)
        c.rising = {line, risingFault(name, stampText(date, time), bar.time == prev)};
      if (c.falling.line == 0 && bar.time >= prev)
        c.falling = {line, fallingFault(name, stampText(date, time), bar.time == prev)};
    }
    // A daily export may still write 00:00 on every bar (MetaTrader 4 does): only a time of day
    // other than midnight makes the file intraday.
    c.intraday = c.intraday || (hasTime && bar.time % kMicrosPerDay != 0);
    c.bars.push_back(bar);
  }
  // A fault ends the chunk early; its line count no longer matters then.
  c.lines = line;
}

// Joins the chunks, which must all have been parsed before. It moves the bars out of them, so it
// can give the series once. Faults are looked for in file order, so the earliest is reported
// whatever the chunk size.
BarSeries CsvChunkReader::finish() {
  if (errorLine_ >= 0) throw CsvError(name_, errorLine_, error_);
  BarSeries series;
  series.path = name_;
  series.symbol = stemOf(name_);
  series.hasVolume = layout_.volume >= 0;
  // The first two bars tell the order the whole file must keep.
  size_t total = 0;
  const Bar* first[2] = {nullptr, nullptr};
  for (const Chunk& c : chunks_) {
    total += c.bars.size();
    for (size_t i = 0; i < c.bars.size() && !first[1]; ++i) (first[0] ? first[1] : first[0]) = &c.bars[i];
  }
  // Without a second bar, or with two equal stamps, the file counts as running oldest first, and
  // the equal stamps then fail as a repeat.
  const bool falling = first[1] && first[1]->time < first[0]->time;
  const std::string name = stampName(layout_);
  int64_t base = headerLine_;  // lines before the chunk in hand
  int64_t skipped = 0, firstSkipped = 0;
  const Fault* partial = nullptr;
  int64_t partialBase = 0;
  for (Chunk& c : chunks_) {
    if (c.skipped > 0 && skipped == 0) firstSkipped = base + c.firstSkipped;
    skipped += c.skipped;
    // A partial line can stand in the last chunk alone; it becomes a notice if there are bars, and
    // an error if there are none.
    if (c.partial.line > 0) {
      partial = &c.partial;
      partialBase = base;
    }
    // Each chunk checked its own order; the step from the last bar so far to this chunk's first is
    // checked here. Chunks without bars are passed over, so the comparison reaches back past them.
    if (!c.bars.empty() && !series.bars.empty()) {
      const int64_t prev = series.bars.back().time, t = c.bars.front().time;
      if (falling ? t >= prev : t <= prev)
        throw CsvError(name_, base + c.firstBarLine,
                       falling ? fallingFault(name, c.firstStamp, t == prev)
                               : risingFault(name, c.firstStamp, t == prev));
    }
    // The order fault goes first because it lies higher in the file: parseChunk went no further
    // than the field fault.
    const Fault& order = falling ? c.falling : c.rising;
    if (order.line > 0) throw CsvError(name_, base + order.line, order.reason);
    if (c.field.line > 0) throw CsvError(name_, base + c.field.line, c.field.reason);
    if (chunks_.size() == 1) {
      series.bars = std::move(c.bars);
    } else {
      if (series.bars.empty()) series.bars.reserve(total);
      series.bars.insert(series.bars.end(), c.bars.begin(), c.bars.end());
      std::vector<Bar>().swap(c.bars);  // the file's bars are held once, not twice
    }
    series.intraday = series.intraday || c.intraday;
    series.priceDecimals = std::max(series.priceDecimals, c.priceDecimals);
    base += c.lines;
  }
  if (series.bars.empty()) {
    // Here the unfinished line is the only bar line without a result, so its own fault tells more
    // than a missing bar would.
    if (partial) throw CsvError(name_, partialBase + partial->line, partial->reason);
    throw CsvError(name_, base, skipped > 0 ? "no bars with prices after the header" : "no bars after the header");
  }
  series.notices = notices_;
  if (skipped > 0)
    series.notices.push_back(name_ + ": " + std::to_string(skipped) + (skipped == 1 ? " row" : " rows") +
                             " without prices (null, NaN or empty) left out, the first at line " +
                             std::to_string(firstSkipped));
  if (partial)
    series.notices.push_back(name_ + ": the last line, " + std::to_string(partialBase + partial->line) +
                             ", has no line end and does not read (" + partial->reason +
                             "); left out as a line still being written");
  if (falling) {
    // Reversed last, since the checks and line numbers above rely on the file's own order. Callers
    // get oldest first either way.
    std::reverse(series.bars.begin(), series.bars.end());
    series.reversed = true;
    series.notices.push_back(name_ + ": newest bar first; read in reverse");
  }
  return series;
}

BarSeries parseBarsCsv(const std::string& text, const std::string& name, const CsvOptions& options) {
  CsvChunkReader reader(text, name, 0, options);
  for (size_t k = 0; k < reader.chunkCount(); ++k) reader.parseChunk(k);
  return reader.finish();
}

std::string csvNotice(const BarSeries& series) {
  std::string out;
  for (const std::string& n : series.notices) out += (out.empty() ? "" : "\n") + n;
  return out;
}

std::string csvNoticeText(const BarSeries& series) {
  std::string out;
  for (const std::string& n : series.notices) out += "qelvane: " + n + "\n";
  return out;
}

float tickSizeOf(const BarSeries& series) {
  // Two decimals give 0.01, none gives 1; as decimals are capped at 8 the result is no finer than
  // 0.00000001.
  return static_cast<float>(std::pow(10.0, -series.priceDecimals));
}

std::string readCsvText(const std::string& path) {
  std::error_code ec;
  // Checked first because opening a folder can succeed on some systems and fail only when read. An
  // error in ec is ignored and left to the open below.
  if (std::filesystem::is_directory(path, ec)) throw CsvError(path, 0, "is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CsvError(path, 0, "cannot open file");
  std::string text;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec) text.reserve(static_cast<size_t>(size));
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<size_t>(in.gcount()));
  if (in.bad()) throw CsvError(path, 0, "cannot read file");
  return text;
}

BarSeries readBarsCsv(const std::string& path, const CsvOptions& options) {
  // Notices go to standard error so that they do not mix with what a command writes to standard
  // output.
  BarSeries series = parseBarsCsv(readCsvText(path), path, options);
  std::cerr << csvNoticeText(series);
  return series;
}

}  // namespace qelhost
