#pragma once
// Price files as people have them: a header naming the columns (any case, any order, the usual
// aliases; extra columns ignored), comma, semicolon or tab between fields, one bar per line, oldest
// or newest bar first throughout. Also without a header when the first line has the shape of
// Binance klines or of a MetaTrader 4 export, and with the three header rows of yfinance.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelhost {

struct Bar {
  int64_t time = 0;  // microseconds since 1970-01-01 00:00, in the file's own time zone (UTC when
                     // the file gives a zone or epoch time)
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

struct BarSeries {
  std::string path;    // as given
  std::string symbol;  // file stem
  bool hasVolume = false;
  bool intraday = false;  // some bar carries a time of day
  bool reversed = false;  // the file ran newest bar first; `bars` are oldest first all the same
  int priceDecimals = 0;  // most decimals written in any price (capped at 8)
  std::vector<Bar> bars;
  // What the reading assumed or left out, one line each, for standard error (csvNotice).
  std::vector<std::string> notices;
};

// A bar length --timeframe names ("5m" … "1w"); see host/io/qelResample.h.
struct Timeframe {
  std::string name;
  int64_t micros = 0;
};

// How a price file is to be read beyond what its header says.
struct CsvOptions {
  // Scale open, high and low by Adj Close / Close and take Adj Close as the close.
  bool adjusted = false;
  // strptime-style form of the time stamp (Date and Time columns joined by one space), e.g.
  // "%m/%d/%Y" or "%d.%m.%Y %H:%M"; empty: the forms the reader knows by itself.
  std::string dateFormat;
  // Numbers through strtod alone, without the exact fast path (the plain form tests compare with).
  bool plainNumbers = false;
  // --timeframe: with one, a file's bars are resampled to it where the file is read
  // (readPriceFile, the scan's pool); with several, the command resamples for each.
  std::vector<Timeframe> timeframes;
};

// Prices the reader takes: below the smallest the engines' 8-decimal rounding keeps apart from 0,
// or above the point where single precision no longer holds whole units, they are refused.
constexpr double kMinPrice = 1e-8;
constexpr double kMaxPrice = 1e15;
// The longest line read: a bar line is far shorter, and a file with longer ones (or none) is
// refused at that line rather than held and split whole.
constexpr size_t kMaxLineBytes = 64 * 1024;

// A malformed file: what() is "FILE:LINE: REASON" (line 0 when the file itself is at fault).
class CsvError : public std::runtime_error {
 public:
  CsvError(std::string file, int64_t line, std::string reason);
  const std::string& file() const { return file_; }
  int64_t line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  int64_t line_;
  std::string reason_;
};

// Reads a price file; throws CsvError on anything it cannot trust. Says on standard error when
// the file was read in reverse.
BarSeries readBarsCsv(const std::string& path, const CsvOptions& options = {});
// The same from text already in memory; `name` stands for the file in messages. Silent.
BarSeries parseBarsCsv(const std::string& text, const std::string& name, const CsvOptions& options = {});
// The whole text of a price file; throws CsvError (line 0) when it cannot be read.
std::string readCsvText(const std::string& path);
// The lines a series' reading leaves for standard error ("FILE: newest bar first, read in
// reverse"), joined by line ends, empty when there is none.
std::string csvNotice(const BarSeries& series);
// The same as the program prints them: each line after "qelvane: " and with its line end.
std::string csvNoticeText(const BarSeries& series);

// A field of a file as messages show it: in double quotes, at most about 60 bytes, with quotes,
// backslashes, control bytes and invalid UTF-8 escaped.
std::string quoteField(std::string_view field);

// A price file parsed in pieces, so that one large file can use several threads. The text after
// the header is cut at line ends into chunks; each chunk is parsed on its own (any thread, each
// chunk once), then finish() joins them and checks what runs across chunks (the order of the
// dates), giving exactly the series, or the first error, that parseBarsCsv gives.
class CsvChunkReader {
 public:
  // `text` must outlive the parsing of the last chunk (finish() no longer reads it); chunkBytes
  // 0 keeps the whole body in one chunk.
  CsvChunkReader(std::string_view text, std::string name, size_t chunkBytes,
                 const CsvOptions& options = {});
  size_t chunkCount() const { return chunks_.size(); }
  void parseChunk(size_t k);
  // After every chunk is parsed; throws CsvError.
  BarSeries finish();

  // Where the columns are, from the header.
  struct Layout {
    char separator = ',';
    size_t columns = 0;
    int date = -1, time = -1, open = -1, high = -1, low = -1, close = -1, volume = -1, adjClose = -1;
    size_t kept = 0;  // fields a line must be split into: one past the last column used
    std::vector<std::string> names;  // as the header writes them
    char decimal = '.';               // ',' for decimal commas
    int dateOrder = 0;                // D/M/Y or M/D/Y dates: 1 day first, 2 month first, 0 neither
  };

 private:
  struct Fault {
    int64_t line = 0;  // chunk line; 0 when none
    std::string reason;
  };
  struct Chunk {
    size_t begin = 0, end = 0;  // offsets into the text
    int64_t lines = 0;          // lines in the chunk (its first line is line 1)
    std::vector<Bar> bars;
    int64_t firstBarLine = 0;  // chunk line of bars[0]
    std::string firstStamp;    // its stamp as written, for an order fault against the chunk before
    bool intraday = false;
    int priceDecimals = 0;
    Fault field;     // the first malformed line; parsing stops there
    Fault partial;   // the file's last line, with no line end, malformed: left out
    int64_t skipped = 0, firstSkipped = 0;  // rows without prices, and the chunk line of the first
    Fault rising;    // the first bar not after the one before it
    Fault falling;   // the first bar not before the one before it
  };

  std::string_view text_;
  std::string name_;
  CsvOptions options_;
  Layout layout_;
  int64_t headerLine_ = 0;
  int64_t errorLine_ = -1;  // a fault in the header or before it
  std::string error_;
  std::vector<std::string> notices_;  // from the header and the first lines
  std::vector<Chunk> chunks_;
};

// The tick size a chart of this series gets: 10^-priceDecimals.
float tickSizeOf(const BarSeries& series);

// A time stamp in any form the reader knows by itself (see readBarsCsv); false when malformed.
bool parseDateTime(const std::string& text, int64_t& micros, bool& hasTime);
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" of a time stamp.
std::string formatDateTime(int64_t micros, bool withTime);
// ISO 8601 "YYYY-MM-DDTHH:MM:SS" (with ".ffffff" when the stamp has a fraction of a second).
std::string isoDateTime(int64_t micros);

}  // namespace qelhost
