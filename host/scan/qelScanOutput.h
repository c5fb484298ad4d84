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

// One pattern of one file, placed in the file: bars are file rows (0 = oldest), with their stamps.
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
  bool shown = false;
  bool intraday = false;
  int64_t fileBars = 0;
  int64_t startBar = -1, endBar = -1;  // -1 when outside the file
  int64_t startTime = 0, endTime = 0;
  Point points[7];                     // X, A, B, C, D, E, F
  double stop = 0, t1 = 0, t2 = 0;
  double zoneMin, zoneMax;             // the potential D zone; NaN for other lists
  std::string json;                    // the engine's JSON text
};

std::vector<PatternRecord> patternRecords(const ScanResult& result, const BarSeries& series, size_t file);

struct ScanFilter {
  bool shownOnly = false;
  bool since = false;
  int64_t sinceTime = 0;  // patterns completed at or after this stamp
  int64_t recent = 0;     // patterns completed within the newest N bars (0 = any)
  bool confirmed = true, pending = true, potential = true;
  bool keep(const PatternRecord& r) const;
};

// "confirmed,pending,potential" or a part of it; false with `error` for an unknown list.
bool parseLists(const std::string& text, ScanFilter& filter, std::string& error);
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

// A CSV cell: quoted, with its quotes doubled, when it holds a comma, a quote or a line break.
std::string csvText(const std::string& s);
// The shortest text that reads back as the same double; "" for NaN or infinity.
std::string numberText(double v);

}  // namespace qelhost
