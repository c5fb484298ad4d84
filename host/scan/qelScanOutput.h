#pragma once
// What qelvane scan prints: one record per pattern, with the dates of its points, after the
// filters, written as JSON Lines, CSV or a table by the writer of the chosen format.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "host/scan/qelScan.h"

namespace qelhost {

enum class ScanFormat { jsonl, csv, table };

// "jsonl", "csv" or "table"; false for anything else.
bool parseScanFormat(const std::string& text, ScanFormat& format);

// A confirmed or pending pattern's state as of the newest bar: the bars after its completion bar
// are walked, and the first that reaches the stop or T1 decides (both: the stop); after T1, T2
// counts when it comes before the stop.
enum class PatternStatus { none, active, t1, t2, stopped };
// "active", "T1", "T2", "stopped"; "" for none.
const char* statusName(PatternStatus s);
// A status by its name; false for any other word.
bool parseStatusName(const std::string& text, PatternStatus& status);

// The index in X, A, B, C, D, E, F of the point where a pattern of this type completes: E for a
// Shark, F for a 5-0, else D.
int completionIndex(int32_t type);

// One pattern of one file, placed in the file: bars are file rows (0 = oldest), with their stamps.
// Point prices are the file's own values; levels are rounded to the file's decimals.
struct PatternRecord {
  struct Point {
    char name = 0;  // 'X', 'A' … 'F'
    bool used = false;
    int64_t bar = -1;
    int64_t time = 0;
    double price = 0;
  };
  std::string symbol;
  std::string timeframe;  // --timeframe's name, when several are asked for; empty otherwise
  size_t file = 0;  // the file's place on the command line
  int32_t list = 0, index = 0, type = 0, direction = 0;
  double id = 0;
  bool shown = false;
  bool intraday = false;
  int decimals = 2;                    // the file's price decimals
  int64_t fileBars = 0;
  int64_t startBar = -1, endBar = -1;  // -1 when outside the file
  int64_t startTime = 0, endTime = 0;
  Point points[7];                     // X, A, B, C, D, E, F
  int completion = 4;                  // the completion point in points
  double stop = 0, t1 = 0, t2 = 0;
  double zoneMin, zoneMax;             // where a potential D, or a pending completion, is expected; NaN else
  PatternStatus status = PatternStatus::none;
  int64_t barsSince = -1;              // bars after the completion bar; -1 without a status
  std::string json;                    // the engine's JSON text, byte for byte
  const Point& completionPoint() const { return points[completion]; }
  bool hasCompletion() const { return completionPoint().used && completionPoint().bar >= 0; }
};

// The record of one pattern the engine gave, over the file's bars (`bars`, oldest first) of which
// engine bar 0 is file bar `startBar`.
PatternRecord makeRecord(const FoundPattern& found, const std::vector<Bar>& bars, int32_t startBar,
                         bool intraday, int decimals);
std::vector<PatternRecord> patternRecords(const ScanResult& result, const BarSeries& series, size_t file);

// The walk of PatternStatus over bars[from ..] for a pattern of `direction` (1 bullish).
PatternStatus walkStatus(int32_t direction, double stop, double t1, double t2,
                         const std::vector<Bar>& bars, int64_t from);

// The fields of a record as JSON object members, without the braces: symbol, list, index, id,
// type, direction, shown, start, end, completion, stop, T1, T2, status, bars_since, points, zone
// and the engine's own text as "pattern". docs/record.md describes them.
std::string recordJsonFields(const PatternRecord& r);
// A time stamp as records write it: the date for a daily file, ISO date and time otherwise.
std::string recordStamp(int64_t time, bool intraday);
// "bullish", "bearish".
const char* directionWord(int32_t direction);

struct ScanFilter {
  bool shownOnly = false;
  bool since = false;
  int64_t sinceTime = 0;  // patterns completed at or after this stamp
  int64_t recent = 0;     // patterns completed within the newest N bars (0 = any)
  bool confirmed = true, pending = true, potential = true;
  bool byStatus = false;  // only patterns whose status is one of `statuses`
  bool statuses[5] = {};  // by PatternStatus
  bool keep(const PatternRecord& r) const;
};

// "confirmed,pending,potential" or a part of it; false with `error` for an unknown list.
bool parseLists(const std::string& text, ScanFilter& filter, std::string& error);
// "active,T1" or any words of statusName; false with `error` listing them for an unknown word.
bool parseStatuses(const std::string& text, ScanFilter& filter, std::string& error);
// Newest completion first, across files; ties keep their order.
void sortNewest(std::vector<PatternRecord>& records);

// Writes records in one format. The header comes once for a whole run, then the records of each
// file as they are ready.
class ScanWriter {
 public:
  static std::unique_ptr<ScanWriter> make(ScanFormat format);
  virtual ~ScanWriter() = default;
  virtual std::string header() const { return {}; }
  virtual std::string records(const std::vector<PatternRecord>& records) const = 0;
  // A file that gave no pattern (after the filters).
  virtual std::string nothing(const std::string& symbol) const { (void)symbol; return {}; }
};

// A CSV text cell: quoted, with its quotes doubled, when it holds a comma, a quote or a line
// break; one that starts with =, +, -, @, a tab or a CR gets a ' first, so that a spreadsheet
// shows it as text rather than running it as a formula.
std::string csvText(const std::string& s);
// The shortest text that reads back as the same double; "" for NaN or infinity.
std::string numberText(double v);

}  // namespace qelhost
