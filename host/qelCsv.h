#pragma once
// Price files: a header Date,Open,High,Low,Close[,Volume] and one bar per line, oldest first.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qelhost {

struct Bar {
  int64_t time = 0;  // microseconds since 1970-01-01 00:00, in the file's own time zone
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

struct BarSeries {
  std::string path;    // as given
  std::string symbol;  // file stem
  bool hasVolume = false;
  bool intraday = false;  // some bar carries a time of day
  int priceDecimals = 0;  // most decimals written in any price (capped at 8)
  std::vector<Bar> bars;
};

// A malformed file: what() is "FILE:LINE: REASON" (line 0 when the file itself is at fault).
class CsvError : public std::runtime_error {
 public:
  CsvError(std::string file, int line, std::string reason);
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  int line_;
  std::string reason_;
};

// Reads a price file; throws CsvError on anything it cannot trust.
BarSeries readBarsCsv(const std::string& path);
// The same from text already in memory; `name` stands for the file in messages.
BarSeries parseBarsCsv(const std::string& text, const std::string& name);

// The tick size a chart of this series gets: 10^-priceDecimals.
float tickSizeOf(const BarSeries& series);

// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.ffffff]]" (or with 'T'); false when malformed.
bool parseDateTime(const std::string& text, int64_t& micros, bool& hasTime);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" of a time stamp.
std::string formatDateTime(int64_t micros, bool withTime);

}  // namespace qelhost
