/*
 * Turns the engine's raw patterns into PatternRecords tied to rows of the price file, and writes
 * those as JSON lines, CSV or a text table. patternRecords calls makeRecord for each pattern,
 * which maps bars, rounds prices, works out the zone and follows the later bars to a status.
 * ScanFilter and sortNewest work on finished records, and ScanWriter::make picks the writer. The
 * writers only format: bar -1, a NaN zone and PatternStatus::none mark what is absent, and each
 * format has its own way to show that.
 */
#include "host/scan/qelScanOutput.h"
#include "host/io/qelJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/qelPatternTypes.h"
#include "host/io/qelPrices.h"

namespace qelhost {

// Matches the exact lower-case names; on any other text the format keeps its earlier value.
bool parseScanFormat(const std::string& text, ScanFormat& format) {
  if (text == "jsonl") format = ScanFormat::jsonl;
  else if (text == "csv") format = ScanFormat::csv;
  else if (text == "table") format = ScanFormat::table;
  else return false;
  return true;
}

// Gives the shortest of three precisions that reads back as the same double: 0.1 stops at 15
// digits, while 0.1 + 0.2 needs 17 and becomes 0.30000000000000004. Seventeen digits are enough
// for any finite double. NaN and infinity give an empty text, which jsonNumberText turns into
// null.
std::string numberText(double v) {
  if (!std::isfinite(v)) return "";
  char buf[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

namespace {

// A number member of the engine's JSON text at its top level (the points' keys differ from every
// outer key); NaN when it is missing or null.
double jsonNumber(const std::string& json, const char* key) {
  // The opening quote is part of the search, so "ABCD" does not match inside "XABCD". The first
  // occurrence in the text wins.
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = json.find(k);
  if (at == std::string::npos) return std::nan("");
  const char* p = json.c_str() + at + k.size();
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  // strtod consumes nothing when the value is null, and that is how null becomes NaN.
  return end == p ? std::nan("") : v;
}

// The order of the points is shared: kPointItems, PatternRecord::points, the CSV columns and the
// result of completionIndex all count X as 0 and F as 6.
const char kPointNames[7] = {'X', 'A', 'B', 'C', 'D', 'E', 'F'};
const int kPointItems[7] = {QEL_ITEM_X_PBAR, QEL_ITEM_A_PBAR, QEL_ITEM_B_PBAR, QEL_ITEM_C_PBAR,
                            QEL_ITEM_D_PBAR, QEL_ITEM_E_PBAR, QEL_ITEM_F_PBAR};
// These are both the keys looked up in the engine's JSON and the CSV column titles, so renaming
// one changes the lookup as well. Header and rows walk the same array, which keeps them aligned.
const char* const kRatios[] = {"BCAB", "CDBC", "ABCD", "BAXA", "DAXA", "XABCD", "XCDBC",
                               "EDCD", "EBAB", "potDAXA", "potBC", "potAB"};

// A file row of an engine bar; -1 outside the file.
int64_t fileBar(double engineBar, int32_t startBar, int64_t n) {
  // The size limit comes before the cast because converting a double that does not fit into
  // int64_t is undefined.
  if (!std::isfinite(engineBar) || std::fabs(engineBar) > 1e15) return -1;
  // The engine counts from the first bar it was fed: with startBar 700, engine bar 12 is file row
  // 712.
  const int64_t k = static_cast<int64_t>(engineBar) + startBar;
  return k >= 0 && k < n ? k : -1;
}

std::string stampText(const PatternRecord& r, int64_t time) { return recordStamp(time, r.intraday); }

// The figure of a type decides where its points sit; an unknown type is read as XABCD.
bool isXabcd(int32_t type) {
  const qelpat::PatternType* t = qelpat::patternType(type);
  return t == nullptr || t->figure == qelpat::Figure::XABCD;
}

// The completion zone of a pending pattern: the ratio levels the chart marks at its last point.
bool ratioZone(const double* it, double& lo, double& hi) {
  // Computes the candidate prices for the pattern's figure and returns the span from the lowest to
  // the highest. Example for XABCD with X 100, A 120, B 108, C 115 and ratios 1.0, 1.618 and
  // 0.786: the levels are 103, 103.674 and 104.28, so the zone runs from 103 to 104.28. When no
  // level is usable it returns false and leaves lo and hi untouched.
  const int32_t type = static_cast<int32_t>(it[QEL_ITEM_PATTERN]);
  std::vector<double> lv;
  const double A = it[QEL_ITEM_A_PVALUE], C = it[QEL_ITEM_C_PVALUE], X = it[QEL_ITEM_X_PVALUE];
  double B = it[QEL_ITEM_B_PVALUE];
  if (type == QEL_PAT_FIVEO) {
    lv = {it[QEL_ITEM_XA], it[QEL_ITEM_AB]};
  } else if (type == QEL_PAT_SHARK) {
    const double dd = it[QEL_ITEM_D_PVALUE], cc = it[QEL_ITEM_C_PVALUE];
    lv = {dd - (dd - cc) * it[QEL_ITEM_EDCD], it[QEL_ITEM_XA]};
    if (it[QEL_ITEM_XARATIO] > 0.886) lv.push_back(it[QEL_ITEM_XA886]);
  } else if (!isXabcd(type)) {
    lv = {it[QEL_ITEM_ABCD], (B - C) * it[QEL_ITEM_XCDBC] + C};
  } else {
    // A positive QEL_ITEM_BHASH replaces the price of B in both projections below, so this has to
    // happen before they are computed.
    if (it[QEL_ITEM_BHASH] > 0) B = it[QEL_ITEM_BHASH];
    lv = {(B - A) * it[QEL_ITEM_XABCD] + C, (B - C) * it[QEL_ITEM_XCDBC] + C};
    if (it[QEL_ITEM_DAXA] != 0) lv.push_back((X - A) * it[QEL_ITEM_DAXA] + A);
  }
  bool any = false;
  for (double v : lv) {
    // Zero counts as "no level" here; letting it through would stretch the zone down to 0.
    if (v == 0.0 || !std::isfinite(v)) continue;
    if (!any) lo = hi = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
  }
  return any;
}



std::string jsonNumberText(double v) {
  const std::string t = numberText(v);
  return t.empty() ? "null" : t;
}

const char* directionName(int32_t d) { return d > 0 ? "bullish" : d < 0 ? "bearish" : "-"; }

// A level as data: rounded to the file's decimals; null when there is none.
std::string jsonLevel(const PatternRecord& r, double v) {
  const std::string t = dataPrice(v, r.decimals);
  return t.empty() ? "null" : t;
}

std::string csvLevel(const PatternRecord& r, double v) { return dataPrice(v, r.decimals); }

// Potential patterns have no stop or targets, so the writers leave those fields empty, null or "-"
// whatever numbers the record holds.
bool hasLevels(const PatternRecord& r) { return r.list != QEL_LIST_POTENTIAL; }

// Each record becomes one complete JSON object on its own line, so outputs can be joined without
// separators. recordJsonFields supplies the members without braces, and they are added here.
class JsonLinesWriter : public ScanWriter {
 public:
  std::string records(const std::vector<PatternRecord>& records) const override {
    std::string out;
    for (const PatternRecord& r : records) out += "{" + recordJsonFields(r) + "}\n";
    return out;
  }
};

// Writes a fixed set of columns, with empty fields for what a record lacks. Header and rows are
// built separately in the same order, so a column added to one must be added to the other at the
// same place.
class CsvWriter : public ScanWriter {
 public:
  std::string header() const override {
    std::string h = "symbol,list,index,id,type,direction,shown,start,end,completion_point,completion_date,"
                    "completion_price,stop,T1,T2,status,bars_since";
    for (char p : kPointNames) h += std::string(",") + p + "_date," + p + "_price";
    h += ",zone_min,zone_max";
    for (const char* ratio : kRatios) h += std::string(",") + ratio;
    return h + "\n";
  }
  std::string records(const std::vector<PatternRecord>& records) const override {
    std::string out;
    for (const PatternRecord& r : records) {
      out += csvText(r.symbol) + "," + listName(r.list) + "," + std::to_string(r.index) + "," +
             numberText(r.id) + "," + csvText(patternTypeName(r.type)) + "," +
             directionName(r.direction) + "," + (r.shown ? "yes" : "no");
      out += "," + (r.startBar >= 0 ? stampText(r, r.startTime) : "") + "," +
             (r.endBar >= 0 ? stampText(r, r.endTime) : "");
      const PatternRecord::Point& c = r.completionPoint();
      // Both branches must yield three fields, otherwise the later columns of the row would shift.
      // The same holds for the two fields of each point below.
      out += r.hasCompletion()
                 ? "," + std::string(1, c.name) + "," + stampText(r, c.time) + "," + csvLevel(r, c.price)
                 : ",,,";
      for (double v : {r.stop, r.t1, r.t2}) out += "," + (hasLevels(r) ? csvLevel(r, v) : std::string());
      out += "," + std::string(statusName(r.status)) + "," +
             (r.barsSince >= 0 ? std::to_string(r.barsSince) : std::string());
      for (const PatternRecord::Point& p : r.points)
        out += p.used && p.bar >= 0 ? "," + stampText(r, p.time) + "," + csvLevel(r, p.price) : ",,";
      out += "," + csvLevel(r, r.zoneMin) + "," + csvLevel(r, r.zoneMax);
      // ABCD is a price, the others ratios.
      for (const char* ratio : kRatios)
        out += "," + (std::strcmp(ratio, "ABCD") == 0 ? csvLevel(r, jsonNumber(r.json, ratio))
                                                      : numberText(jsonNumber(r.json, ratio)));
      out += "\n";
    }
    return out;
  }
};

// Lays out header and rows with the one format kLine, whose fourteen fields are all strings. That
// is why numbers are turned into text first and why "-" can stand in any column.
class TableWriter : public ScanWriter {
 public:
  std::string header() const override {
    char buf[320];
    std::snprintf(buf, sizeof buf, kLine, "symbol", "list", "pattern", "dir", "shown", "start", "end",
                  "completion", "stop", "T1", "T2", "status", "bars", "zone");
    return buf;
  }
  std::string records(const std::vector<PatternRecord>& records) const override {
    std::string out;
    char buf[400];
    for (const PatternRecord& r : records) {
      auto price = [&](double v, bool given) { return given ? displayPrice(v, r.decimals) : std::string("-"); };
      const bool levels = hasLevels(r);
      const PatternRecord::Point& c = r.completionPoint();
      // A potential pattern has no stop or targets yet: its D zone stands in their place. A
      // pending one's zone is where it completes.
      const std::string zone = std::isfinite(r.zoneMin) && std::isfinite(r.zoneMax)
                                   ? price(r.zoneMin, true) + " to " + price(r.zoneMax, true)
                                   : "-";
      const std::string bars = r.barsSince >= 0 ? std::to_string(r.barsSince) : "-";
      // The c_str() pointers into temporary strings stay valid until snprintf returns, because
      // temporaries live to the end of the full expression.
      std::snprintf(buf, sizeof buf, kLine, r.symbol.c_str(), listName(r.list), patternTypeName(r.type),
                    r.direction > 0 ? "bull" : (r.direction < 0 ? "bear" : "-"), r.shown ? "yes" : "no",
                    r.startBar >= 0 ? formatDateTime(r.startTime, r.intraday).c_str() : "-",
                    r.endBar >= 0 ? formatDateTime(r.endTime, r.intraday).c_str() : "-",
                    price(c.price, r.hasCompletion()).c_str(), price(r.stop, levels).c_str(),
                    price(r.t1, levels).c_str(), price(r.t2, levels).c_str(),
                    r.status == PatternStatus::none ? "-" : statusName(r.status), bars.c_str(), zone.c_str());
      out += buf;
    }
    return out;
  }
  std::string nothing(const std::string& symbol) const override { return symbol + ": no patterns\n"; }

 private:
  // The widths are minimums: a longer text is not cut but pushes the rest of its row to the right.
  static constexpr const char* kLine = "%-16s %-9s %-12s %-4s %-5s %-19s %-19s %12s %12s %12s %12s %-7s %5s  %s\n";
};

}  // namespace

std::string csvText(const std::string& text) {
  // Spreadsheets read a cell that begins with one of these characters as a formula, so "=A1" is
  // written as "'=A1" and stays text. Numeric columns do not pass through here, which leaves
  // negative numbers unchanged.
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  const std::string s = formula ? "'" + text : text;
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// These names go both ways: parseStatusName compares against them, so changing one also changes
// what --status accepts. The status none gives an empty text.
const char* statusName(PatternStatus s) {
  switch (s) {
    case PatternStatus::active: return "active";
    case PatternStatus::t1: return "T1";
    case PatternStatus::t2: return "T2";
    case PatternStatus::stopped: return "stopped";
    case PatternStatus::none: break;
  }
  return "";
}

bool parseStatusName(const std::string& text, PatternStatus& status) {
  // The status none is left out on purpose: its name is empty, so including it would make an empty
  // entry in a list count as valid.
  for (PatternStatus s : {PatternStatus::active, PatternStatus::t1, PatternStatus::t2, PatternStatus::stopped})
    if (text == statusName(s)) {
      status = s;
      return true;
    }
  return false;
}

// Index into PatternRecord::points of the point that completes the type: E for a Shark, F for a
// Five-O, D for the others, unknown types included.
int completionIndex(int32_t type) { return type == QEL_PAT_SHARK ? 5 : type == QEL_PAT_FIVEO ? 6 : 4; }

const char* directionWord(int32_t direction) { return directionName(direction); }

std::string recordStamp(int64_t time, bool intraday) {
  return intraday ? isoDateTime(time) : formatDateTime(time, false);
}

// Replays the bars from row "from" onwards and returns how far the trade got. Example, bullish
// with stop 95, T1 105 and T2 110: a bar from 101 to 106 gives T1, and a later bar down to 94 ends
// the walk with T1 kept, not stopped. Touching a level counts as reaching it. A direction of 0 is
// handled like a bearish one, and with no bars left to look at the result is active.
PatternStatus walkStatus(int32_t direction, double stop, double t1, double t2,
                         const std::vector<Bar>& bars, int64_t from) {
  PatternStatus s = PatternStatus::active;
  const bool up = direction > 0;
  for (size_t k = static_cast<size_t>(std::max<int64_t>(0, from)); k < bars.size(); ++k) {
    const Bar& b = bars[k];
    const bool hitStop = up ? b.low <= stop : b.high >= stop;
    const bool hitT1 = up ? b.high >= t1 : b.low <= t1;
    const bool hitT2 = up ? b.high >= t2 : b.low <= t2;
    if (s == PatternStatus::active) {
      // Within one bar the order of high and low is unknown: the stop is the safe reading.
      if (hitStop) return PatternStatus::stopped;
      // One wide bar may reach both targets, and then T1 is skipped.
      if (hitT1) s = hitT2 ? PatternStatus::t2 : PatternStatus::t1;
    } else if (hitStop) {
      // The stop is tested before T2, so a bar that touches both after T1 also leaves the status
      // at T1.
      break;  // T1 was reached; T2 no longer can be
    } else if (hitT2) {
      s = PatternStatus::t2;
    }
    if (s == PatternStatus::t2) break;
  }
  return s;
}

// Builds a record from the engine's flat items; only the potential zone is read from the JSON. The
// startBar argument is the file row of engine bar 0, whereas r.startBar is the row where the
// pattern starts. Symbol and file number are not set here but by patternRecords. The bars must be
// the series that was scanned, or the rows would point to the wrong prices.
PatternRecord makeRecord(const FoundPattern& f, const std::vector<Bar>& bars, int32_t startBar,
                         bool intraday, int decimals) {
  PatternRecord r;
  const int64_t n = static_cast<int64_t>(bars.size());
  const double* it = f.items;
  r.list = f.list;
  r.index = f.index;
  r.id = it[QEL_ITEM_ID];
  r.type = static_cast<int32_t>(it[QEL_ITEM_PATTERN]);
  r.direction = it[QEL_ITEM_PTYPE] > 0 ? 1 : it[QEL_ITEM_PTYPE] < 0 ? -1 : 0;
  r.shown = it[QEL_ITEM_ACTIVE] == 1.0;
  r.intraday = intraday;
  r.decimals = std::clamp(decimals, 0, 8);
  r.fileBars = n;
  r.startBar = fileBar(it[QEL_ITEM_PSTART], startBar, n);
  r.endBar = fileBar(it[QEL_ITEM_PEND], startBar, n);
  if (r.startBar >= 0) r.startTime = bars[static_cast<size_t>(r.startBar)].time;
  if (r.endBar >= 0) r.endTime = bars[static_cast<size_t>(r.endBar)].time;
  for (int k = 0; k < 7; ++k) {
    PatternRecord::Point& p = r.points[k];
    // Each point takes consecutive items starting at its bar: the price is at +1 and the type at
    // +2. A type of zero marks an unused point, and its sign tells fileValueOf which value of the
    // bar to use.
    const double pointType = it[kPointItems[k] + 2];
    p.name = kPointNames[k];
    p.used = pointType != 0.0;
    p.bar = fileBar(it[kPointItems[k]], startBar, n);
    p.price = it[kPointItems[k] + 1];
    if (p.bar >= 0) {
      const Bar& b = bars[static_cast<size_t>(p.bar)];
      p.time = b.time;
      // The host knows the bar: the file's value, not the engine's single-precision copy.
      p.price = fileValueOf(b, p.price, pointType > 0 ? 1 : -1);
    }
    // Rounding comes after the switch to the file's value, so points outside the file, which keep
    // the engine's price, are rounded as well.
    p.price = roundToDecimals(p.price, r.decimals);
  }
  r.completion = completionIndex(r.type);
  r.stop = roundToDecimals(it[QEL_ITEM_STOP], r.decimals);
  r.t1 = roundToDecimals(it[QEL_ITEM_T1], r.decimals);
  r.t2 = roundToDecimals(it[QEL_ITEM_T2], r.decimals);
  r.zoneMin = r.zoneMax = std::nan("");
  if (f.list == QEL_LIST_POTENTIAL) {
    r.zoneMin = jsonNumber(f.json, "minPot");
    r.zoneMax = jsonNumber(f.json, "maxPot");
  } else if (f.list == QEL_LIST_PENDING && !ratioZone(it, r.zoneMin, r.zoneMax)) {
    // ratioZone found no level, so both ends are set to NaN, which the writers show as no zone.
    r.zoneMin = r.zoneMax = std::nan("");
  }
  r.zoneMin = roundToDecimals(r.zoneMin, r.decimals);
  r.zoneMax = roundToDecimals(r.zoneMax, r.decimals);
  if (f.list != QEL_LIST_POTENTIAL && r.hasCompletion()) {
    const int64_t at = r.completionPoint().bar;
    // Starts at the bar after completion, so the completing bar cannot hit the stop or a target
    // itself. With 1000 rows and completion at row 990, nine bars follow and barsSince is 9; 0
    // means it completed on the last row.
    r.status = walkStatus(r.direction, r.stop, r.t1, r.t2, bars, at + 1);
    r.barsSince = n - 1 - at;
  }
  r.json = f.json;
  return r;
}

std::vector<PatternRecord> patternRecords(const ScanResult& result, const BarSeries& series, size_t file) {
  std::vector<PatternRecord> out;
  out.reserve(result.patterns.size());
  for (const FoundPattern& f : result.patterns) {
    PatternRecord r = makeRecord(f, series.bars, result.startBar, series.intraday, series.priceDecimals);
    r.symbol = result.symbol;
    r.file = file;
    out.push_back(std::move(r));
  }
  return out;
}

// Returns the members without the enclosing braces, so the caller decides what object they go
// into. Absent values are written as null rather than left out, except for unused points.
std::string recordJsonFields(const PatternRecord& r) {
  std::string out = "\"symbol\":" + jsonString(r.symbol) + ",\"list\":\"" + listName(r.list) +
                    "\",\"index\":" + std::to_string(r.index) + ",\"id\":" + jsonNumberText(r.id) +
                    ",\"type\":" + jsonString(patternTypeName(r.type)) + ",\"direction\":\"" +
                    directionName(r.direction) + "\",\"shown\":" + (r.shown ? "true" : "false");
  out += ",\"start\":" + (r.startBar >= 0 ? jsonString(stampText(r, r.startTime)) : "null");
  out += ",\"end\":" + (r.endBar >= 0 ? jsonString(stampText(r, r.endTime)) : "null");
  const PatternRecord::Point& c = r.completionPoint();
  out += ",\"completion\":";
  if (r.hasCompletion())
    out += "{\"point\":\"" + std::string(1, c.name) + "\",\"date\":" + jsonString(stampText(r, c.time)) +
           ",\"price\":" + jsonLevel(r, c.price) + ",\"bar\":" + std::to_string(c.bar) + "}";
  else
    out += "null";
  const bool levels = hasLevels(r);
  out += ",\"stop\":" + (levels ? jsonLevel(r, r.stop) : "null");
  out += ",\"T1\":" + (levels ? jsonLevel(r, r.t1) : "null");
  out += ",\"T2\":" + (levels ? jsonLevel(r, r.t2) : "null");
  out += ",\"status\":" + (r.status == PatternStatus::none ? std::string("null")
                                                            : "\"" + std::string(statusName(r.status)) + "\"");
  out += ",\"bars_since\":" + (r.barsSince >= 0 ? std::to_string(r.barsSince) : std::string("null"));
  out += ",\"points\":{";
  bool first = true;
  for (const PatternRecord::Point& p : r.points) {
    if (!p.used) continue;
    // A used point outside the file keeps its price but has a null date and bar -1.
    out += std::string(first ? "" : ",") + "\"" + p.name + "\":{\"date\":" +
           (p.bar >= 0 ? jsonString(stampText(r, p.time)) : "null") + ",\"price\":" + jsonLevel(r, p.price) +
           ",\"bar\":" + std::to_string(p.bar) + "}";
    first = false;
  }
  out += "}";
  out += ",\"zone\":";
  if (std::isfinite(r.zoneMin) && std::isfinite(r.zoneMax))
    out += "{\"min\":" + jsonLevel(r, r.zoneMin) + ",\"max\":" + jsonLevel(r, r.zoneMax) + "}";
  else
    out += "null";
  // The engine's text is already JSON and goes in unquoted, as a nested value; quoting it would
  // turn it into a string.
  out += ",\"pattern\":" + (r.json.empty() ? std::string("null") : r.json);
  return out;
}

// The conditions add up: a record has to pass each one that is switched on. The time and recency
// tests also drop records without an end row, since there is nothing to compare.
bool ScanFilter::keep(const PatternRecord& r) const {
  if (shownOnly && !r.shown) return false;
  if ((r.list == QEL_LIST_CONFIRMED && !confirmed) || (r.list == QEL_LIST_PENDING && !pending) ||
      (r.list == QEL_LIST_POTENTIAL && !potential))
    return false;
  if (since && (r.endBar < 0 || r.endTime < sinceTime)) return false;
  // With 1000 rows and recent 5, rows 995 to 999 pass.
  if (recent > 0 && (r.endBar < 0 || r.endBar < r.fileBars - recent)) return false;
  // parseStatuses clears the entry for none and cannot set it, so a filter made by it drops
  // potential patterns and those without a completion point.
  if (byStatus && !statuses[static_cast<int>(r.status)]) return false;
  return true;
}

// Replaces any earlier choice instead of adding to it. For "active,T2" the first pass takes the
// text up to position 6 and the second starts at 7. Empty entries, as in "active,,T2" or after a
// trailing comma, are refused. On failure the filter is already changed, so the caller should not
// go on with it.
bool parseStatuses(const std::string& text, ScanFilter& filter, std::string& error) {
  filter.byStatus = true;
  for (bool& b : filter.statuses) b = false;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    PatternStatus s;
    if (!parseStatusName(name, s)) {
      error = "--status takes active, T1, T2 and stopped, separated by commas, not " + quoteField(name);
      return false;
    }
    filter.statuses[static_cast<int>(s)] = true;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Splits the text as parseStatuses does. All three lists are switched off first, so only the named
// ones remain, and an empty text is an error rather than an empty choice.
bool parseLists(const std::string& text, ScanFilter& filter, std::string& error) {
  filter.confirmed = filter.pending = filter.potential = false;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name == "confirmed") filter.confirmed = true;
    else if (name == "pending") filter.pending = true;
    else if (name == "potential") filter.potential = true;
    else {
      error = "--list takes confirmed, pending and potential, separated by commas, not \"" + name + "\"";
      return false;
    }
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Orders by end time, newest first, with records that have no end row last. The sort is stable, so
// records with equal times keep the order they came in.
void sortNewest(std::vector<PatternRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const PatternRecord& a, const PatternRecord& b) {
    const bool ae = a.endBar >= 0, be = b.endBar >= 0;
    if (ae != be) return ae;
    // For two records without an end row this is false both ways, which makes them equal, as the
    // sort requires.
    return ae && a.endTime > b.endTime;
  });
}

std::unique_ptr<ScanWriter> ScanWriter::make(ScanFormat format) {
  switch (format) {
    case ScanFormat::csv: return std::make_unique<CsvWriter>();
    case ScanFormat::table: return std::make_unique<TableWriter>();
    case ScanFormat::jsonl: break;
  }
  // JSON lines are written after the switch, so the function returns a writer on every path.
  return std::make_unique<JsonLinesWriter>();
}

}  // namespace qelhost
