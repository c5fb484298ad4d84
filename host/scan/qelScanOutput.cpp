#include "host/scan/qelScanOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelhost {

bool parseScanFormat(const std::string& text, ScanFormat& format) {
  if (text == "jsonl") format = ScanFormat::jsonl;
  else if (text == "csv") format = ScanFormat::csv;
  else if (text == "table") format = ScanFormat::table;
  else return false;
  return true;
}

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
  const std::string k = std::string("\"") + key + "\":";
  const size_t at = json.find(k);
  if (at == std::string::npos) return std::nan("");
  const char* p = json.c_str() + at + k.size();
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  return end == p ? std::nan("") : v;
}

const char kPointNames[7] = {'X', 'A', 'B', 'C', 'D', 'E', 'F'};
const int kPointItems[7] = {QEL_ITEM_X_PBAR, QEL_ITEM_A_PBAR, QEL_ITEM_B_PBAR, QEL_ITEM_C_PBAR,
                            QEL_ITEM_D_PBAR, QEL_ITEM_E_PBAR, QEL_ITEM_F_PBAR};
const char* const kRatios[] = {"BCAB", "CDBC", "ABCD", "BAXA", "DAXA", "XABCD", "XCDBC",
                               "EDCD", "EBAB", "potDAXA", "potBC", "potAB"};

// A file row of an engine bar; -1 outside the file.
int64_t fileBar(double engineBar, int32_t startBar, int64_t n) {
  if (!std::isfinite(engineBar) || std::fabs(engineBar) > 1e15) return -1;
  const int64_t k = static_cast<int64_t>(engineBar) + startBar;
  return k >= 0 && k < n ? k : -1;
}

std::string stampText(const PatternRecord& r, int64_t time) {
  return r.intraday ? isoDateTime(time) : formatDateTime(time, false);
}

// Length of the well-formed UTF-8 sequence at s[k] (0 when it is not one).
size_t utf8Length(const std::string& s, size_t k) {
  const auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned c = at(k);
  auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(i) >= lo && at(i) <= hi; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(k + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;  // no overlongs, no surrogates
    return cont(k + 1, lo, hi) && cont(k + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(k + 1, lo, hi) && cont(k + 2) && cont(k + 3) ? 4 : 0;
  }
  return 0;
}

// A JSON string; bytes that are not UTF-8 (a file name may hold any) become U+FFFD, so that the
// line stays valid JSON.
std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t k = 0; k < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    const size_t n = utf8Length(s, k);
    if (n == 0) {
      out += "\\ufffd";
      ++k;
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++k;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++k;
    } else {
      out.append(s, k, n);
      k += n;
    }
  }
  return out + "\"";
}

std::string jsonNumberText(double v) {
  const std::string t = numberText(v);
  return t.empty() ? "null" : t;
}

const char* directionName(int32_t d) { return d > 0 ? "bullish" : d < 0 ? "bearish" : "-"; }

class JsonLinesWriter : public ScanWriter {
 public:
  std::string records(const std::vector<PatternRecord>& records) const override {
    std::string out;
    for (const PatternRecord& r : records) {
      out += "{\"symbol\":" + jsonString(r.symbol) + ",\"list\":\"" + listName(r.list) +
             "\",\"index\":" + std::to_string(r.index) + ",\"type\":" +
             jsonString(patternTypeName(r.type)) + ",\"direction\":\"" + directionName(r.direction) +
             "\",\"shown\":" + (r.shown ? "true" : "false");
      out += ",\"start\":" + (r.startBar >= 0 ? jsonString(stampText(r, r.startTime)) : "null");
      out += ",\"end\":" + (r.endBar >= 0 ? jsonString(stampText(r, r.endTime)) : "null");
      out += ",\"points\":{";
      bool first = true;
      for (const PatternRecord::Point& p : r.points) {
        if (!p.used) continue;
        out += std::string(first ? "" : ",") + "\"" + p.name + "\":{\"date\":" +
               (p.bar >= 0 ? jsonString(stampText(r, p.time)) : "null") + ",\"price\":" +
               jsonNumberText(p.price) + ",\"bar\":" + std::to_string(p.bar) + "}";
        first = false;
      }
      out += "}";
      if (r.list == QEL_LIST_POTENTIAL)
        out += ",\"zone\":{\"min\":" + jsonNumberText(r.zoneMin) + ",\"max\":" + jsonNumberText(r.zoneMax) + "}";
      out += ",\"pattern\":" + (r.json.empty() ? std::string("null") : r.json) + "}\n";
    }
    return out;
  }
};

class CsvWriter : public ScanWriter {
 public:
  std::string header() const override {
    std::string h = "symbol,list,index,type,direction,shown";
    for (char p : kPointNames) h += std::string(",") + p + "_date," + p + "_price";
    h += ",stop,T1,T2,zone_min,zone_max";
    for (const char* ratio : kRatios) h += std::string(",") + ratio;
    return h + "\n";
  }
  std::string records(const std::vector<PatternRecord>& records) const override {
    std::string out;
    for (const PatternRecord& r : records) {
      out += csvText(r.symbol) + "," + listName(r.list) + "," + std::to_string(r.index) + "," +
             csvText(patternTypeName(r.type)) + "," + directionName(r.direction) + "," +
             (r.shown ? "yes" : "no");
      for (const PatternRecord::Point& p : r.points)
        out += p.used && p.bar >= 0 ? "," + stampText(r, p.time) + "," + numberText(p.price) : ",,";
      const bool potential = r.list == QEL_LIST_POTENTIAL;
      for (double v : {r.stop, r.t1, r.t2}) out += "," + (potential ? std::string() : numberText(v));
      out += "," + numberText(r.zoneMin) + "," + numberText(r.zoneMax);
      for (const char* ratio : kRatios) out += "," + numberText(jsonNumber(r.json, ratio));
      out += "\n";
    }
    return out;
  }
};

class TableWriter : public ScanWriter {
 public:
  std::string header() const override {
    char buf[320];
    std::snprintf(buf, sizeof buf, "%-16s %-9s %-12s %-4s %-5s %-19s %-19s %12s %12s %12s %12s  %s\n",
                  "symbol", "list", "pattern", "dir", "shown", "start", "end", "D", "stop", "T1",
                  "T2", "zone");
    return buf;
  }
  std::string records(const std::vector<PatternRecord>& records) const override {
    std::string out;
    char buf[400];
    auto price = [](double v, bool given) {
      char b[32];
      if (!given || !std::isfinite(v)) return std::string("-");
      std::snprintf(b, sizeof b, "%.5f", v);
      return std::string(b);
    };
    for (const PatternRecord& r : records) {
      const bool potential = r.list == QEL_LIST_POTENTIAL;
      const PatternRecord::Point& d = r.points[4];
      // A potential pattern has no stop or targets yet: its D zone stands in their place.
      const std::string zone = potential ? price(r.zoneMin, true) + " to " + price(r.zoneMax, true) : "-";
      std::snprintf(buf, sizeof buf, "%-16s %-9s %-12s %-4s %-5s %-19s %-19s %12s %12s %12s %12s  %s\n",
                    r.symbol.c_str(), listName(r.list), patternTypeName(r.type),
                    r.direction > 0 ? "bull" : (r.direction < 0 ? "bear" : "-"), r.shown ? "yes" : "no",
                    r.startBar >= 0 ? formatDateTime(r.startTime, r.intraday).c_str() : "-",
                    r.endBar >= 0 ? formatDateTime(r.endTime, r.intraday).c_str() : "-",
                    price(d.price, d.used).c_str(), price(r.stop, !potential).c_str(),
                    price(r.t1, !potential).c_str(), price(r.t2, !potential).c_str(), zone.c_str());
      out += buf;
    }
    return out;
  }
  std::string nothing(const std::string& symbol) const override { return symbol + ": no patterns\n"; }
};

}  // namespace

std::string csvText(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::vector<PatternRecord> patternRecords(const ScanResult& result, const BarSeries& series, size_t file) {
  std::vector<PatternRecord> out;
  const int64_t n = static_cast<int64_t>(series.bars.size());
  for (const FoundPattern& f : result.patterns) {
    PatternRecord r;
    const double* it = f.items;
    r.symbol = result.symbol;
    r.file = file;
    r.list = f.list;
    r.index = f.index;
    r.type = static_cast<int32_t>(it[QEL_ITEM_PATTERN]);
    r.direction = it[QEL_ITEM_PTYPE] > 0 ? 1 : it[QEL_ITEM_PTYPE] < 0 ? -1 : 0;
    r.shown = it[QEL_ITEM_ACTIVE] == 1.0;
    r.intraday = series.intraday;
    r.fileBars = n;
    r.startBar = fileBar(it[QEL_ITEM_PSTART], result.startBar, n);
    r.endBar = fileBar(it[QEL_ITEM_PEND], result.startBar, n);
    if (r.startBar >= 0) r.startTime = series.bars[static_cast<size_t>(r.startBar)].time;
    if (r.endBar >= 0) r.endTime = series.bars[static_cast<size_t>(r.endBar)].time;
    for (int k = 0; k < 7; ++k) {
      PatternRecord::Point& p = r.points[k];
      p.name = kPointNames[k];
      p.used = it[kPointItems[k] + 2] != 0.0;
      p.bar = fileBar(it[kPointItems[k]], result.startBar, n);
      if (p.bar >= 0) p.time = series.bars[static_cast<size_t>(p.bar)].time;
      p.price = it[kPointItems[k] + 1];
    }
    r.stop = it[QEL_ITEM_STOP];
    r.t1 = it[QEL_ITEM_T1];
    r.t2 = it[QEL_ITEM_T2];
    const bool potential = f.list == QEL_LIST_POTENTIAL;
    r.zoneMin = potential ? jsonNumber(f.json, "minPot") : std::nan("");
    r.zoneMax = potential ? jsonNumber(f.json, "maxPot") : std::nan("");
    r.json = f.json;
    out.push_back(std::move(r));
  }
  return out;
}

bool ScanFilter::keep(const PatternRecord& r) const {
  if (shownOnly && !r.shown) return false;
  if ((r.list == QEL_LIST_CONFIRMED && !confirmed) || (r.list == QEL_LIST_PENDING && !pending) ||
      (r.list == QEL_LIST_POTENTIAL && !potential))
    return false;
  if (since && (r.endBar < 0 || r.endTime < sinceTime)) return false;
  if (recent > 0 && (r.endBar < 0 || r.endBar < r.fileBars - recent)) return false;
  return true;
}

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

void sortNewest(std::vector<PatternRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const PatternRecord& a, const PatternRecord& b) {
    const bool ae = a.endBar >= 0, be = b.endBar >= 0;
    if (ae != be) return ae;
    return ae && a.endTime > b.endTime;
  });
}

std::unique_ptr<ScanWriter> ScanWriter::make(ScanFormat format) {
  switch (format) {
    case ScanFormat::csv: return std::make_unique<CsvWriter>();
    case ScanFormat::table: return std::make_unique<TableWriter>();
    case ScanFormat::jsonl: break;
  }
  return std::make_unique<JsonLinesWriter>();
}

}  // namespace qelhost
