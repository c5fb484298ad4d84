#pragma once
// Price files: a header Date,Open,High,Low,Close[,Volume] and one bar per line, oldest first.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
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
// The whole text of a price file; throws CsvError (line 0) when it cannot be read.
std::string readCsvText(const std::string& path);

// A price file parsed in pieces, so that one large file can use several threads. The text after
// the header is cut at line ends into chunks; each chunk is parsed on its own (any thread, each
// chunk once), then finish() joins them and checks what runs across chunks (the order of the
// dates), giving exactly the series, or the first error, that parseBarsCsv gives.
class CsvChunkReader {
 public:
  // `text` must outlive the reader; chunkBytes 0 keeps the whole body in one chunk.
  CsvChunkReader(std::string_view text, std::string name, size_t chunkBytes);
  size_t chunkCount() const { return chunks_.size(); }
  void parseChunk(size_t k);
  // After every chunk is parsed; throws CsvError.
  BarSeries finish();

 private:
  struct Chunk {
    size_t begin = 0, end = 0;  // offsets into the text
    int lines = 0;              // lines in the chunk (its first line is line 1)
    std::vector<Bar> bars;
    int firstBarLine = 0;        // chunk line of bars[0]
    std::string_view firstDate;  // its date as written, for an order error against the chunk before
    bool intraday = false;
    int priceDecimals = 0;
    int errorLine = 0;  // chunk line of the first fault; 0 when none
    std::string error;
  };

  std::string_view text_;
  std::string name_;
  int headerLine_ = 0;
  size_t columns_ = 0;
  int errorLine_ = -1;  // a fault in the header or before it
  std::string error_;
  std::vector<Chunk> chunks_;
};

// The tick size a chart of this series gets: 10^-priceDecimals.
float tickSizeOf(const BarSeries& series);

// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.ffffff]]" (or with 'T'); false when malformed.
bool parseDateTime(const std::string& text, int64_t& micros, bool& hasTime);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" of a time stamp.
std::string formatDateTime(int64_t micros, bool withTime);

}  // namespace qelhost
