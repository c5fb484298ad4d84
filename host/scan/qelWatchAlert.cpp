/*
 * Turns one watch alert into the forms it is reported in: a key naming the pattern, a line of
 * text, a JSON object and a list of environment settings. fillAlertFromPattern comes first when
 * the pattern was found: it stores the record and sets `levels`. The output functions check that
 * flag before they use the record, and without it they fall back on the alert's own type,
 * direction, text and time.
 */
#include "host/scan/qelWatchAlert.h"
#include "host/io/qelJson.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/qelPatternTypes.h"
#include "host/io/qelCsv.h"
#include "host/io/qelPrices.h"

namespace qelhost {

namespace {

std::string timeText(int64_t t, bool intraday) { return recordStamp(t, intraday); }

// Zone entry is tested first, as such an alert would otherwise read as confirmed or pending.
const char* kindName(const WatchAlert& a) { return a.enteredZone ? "zone" : a.confirmed ? "confirmed" : "pending"; }

// The record of an alert whose pattern was not found: who and what, no points or levels.
PatternRecord bareRecord(const WatchAlert& a) {
  PatternRecord r;
  r.symbol = a.symbol;
  r.list = a.confirmed ? QEL_LIST_CONFIRMED : QEL_LIST_PENDING;
  r.type = a.type;
  r.direction = a.direction;
  r.intraday = a.intraday;
  r.decimals = a.decimals;
  r.id = std::nan("");
  // The zone fields have no default in PatternRecord, so they must be set here before anything
  // reads them. NaN marks a level as absent, where 0 would pass for a price.
  r.stop = r.t1 = r.t2 = r.zoneMin = r.zoneMax = std::nan("");
  return r;
}


}  // namespace

const char* alertPatternName(int32_t type) {
  const qelpat::PatternType* t = qelpat::patternType(type);
  return t != nullptr && t->study != nullptr ? t->study : "Unknown";
}

void fillAlertFromPattern(WatchAlert& a, const FoundPattern& found, const std::vector<Bar>& bars,
                          int32_t startBar) {
  a.record = makeRecord(found, bars, startBar, a.intraday, a.decimals);
  // Must follow makeRecord, whose result replaces the whole record and which is not given the
  // symbol.
  a.record.symbol = a.symbol;
  a.type = a.record.type;
  // Folded to two values: 0 counts as bullish here, while the record keeps its own direction.
  a.direction = a.record.direction < 0 ? -1 : 1;
  a.levels = true;
}

// Built from point stamps, not file rows. A pending type 2 bearish pattern with X to C at 10, 20,
// 30, 40 and D at 50 gives "P2-X10A20B30C40", and still does when D moves to 51; once confirmed it
// gives "C2-X10A20B30C40D50".
std::string alertKey(const WatchAlert& a) {
  std::string k = a.confirmed ? "C" : "P";
  k += std::to_string(a.type) + (a.direction > 0 ? "+" : "-");
  if (!a.levels) return k + a.text + "@" + std::to_string(a.time);
  const PatternRecord& r = a.record;
  // Without a placed completion point the limit is the largest stamp, so that the test below drops
  // no earlier point.
  const int64_t completion = r.hasCompletion() ? r.completionPoint().time : INT64_MAX;
  for (const PatternRecord::Point& p : r.points) {
    if (!p.used || p.bar < 0) continue;
    if (!a.confirmed && p.time >= completion) continue;  // the forming point moves with the bar
    k += p.name;
    k += std::to_string(p.time);
  }
  return k;
}

std::string alertTextLine(const WatchAlert& a) {
  std::string symbol = a.symbol;  // a file name may hold a line end; the line must stay one
  // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would be
  // negative and turn into '?'.
  for (char& c : symbol)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  std::string s = formatDateTime(a.time, a.intraday) + "  " + symbol + "  " + kindName(a) + "  " +
                  patternTypeName(a.type) + " " + directionWord(a.direction);
  if (!a.levels) return s + "  (" + a.text + ")";
  const PatternRecord& r = a.record;
  auto price = [&](double v) { return displayPrice(v, a.decimals, a.tickDecimals); };
  if (r.hasCompletion()) s += std::string("  ") + r.completionPoint().name + " " + price(r.completionPoint().price);
  s += "  stop " + price(r.stop) + "  T1 " + price(r.t1) + "  T2 " + price(r.t2);
  if (!a.confirmed && std::isfinite(r.zoneMin) && std::isfinite(r.zoneMax))
    s += "  zone " + price(r.zoneMin) + " to " + price(r.zoneMax);
  if (a.confirmed && r.status != PatternStatus::none) s += "  " + std::string(statusName(r.status));
  return s;
}

std::string alertJsonLine(const WatchAlert& a) {
  std::string s = "{\"date\":";
  s += jsonString(timeText(a.time, a.intraday));
  s += ",\"bar\":" + std::to_string(a.bar) + ",\"file\":";
  s += jsonString(a.file);
  s += ",\"text\":";
  s += jsonString(a.text);
  if (a.enteredZone) s += ",\"kind\":\"zone\"";  // the record is the potential pattern's
  // recordJsonFields gives members without braces, so the comma and the closing brace are added
  // here.
  s += "," + recordJsonFields(a.levels ? a.record : bareRecord(a)) + "}";
  return s;
}

// Values that do not apply are left out rather than set empty.
std::vector<std::string> alertEnvironment(const WatchAlert& a) {
  std::vector<std::string> env = {
      "QELVANE_SYMBOL=" + a.symbol,
      "QELVANE_FILE=" + a.file,
      "QELVANE_DATE=" + timeText(a.time, a.intraday),
      "QELVANE_LIST=" + std::string(a.enteredZone ? "potential" : kindName(a)),
      "QELVANE_TYPE=" + std::string(patternTypeName(a.type)),
      "QELVANE_DIRECTION=" + std::string(directionWord(a.direction)),
      "QELVANE_TEXT=" + a.text,
  };
  if (a.enteredZone) env.push_back("QELVANE_KIND=zone");
  if (a.levels) {
    const PatternRecord& r = a.record;
    if (r.hasCompletion()) {
      const PatternRecord::Point& c = r.completionPoint();
      env.push_back("QELVANE_COMPLETION_POINT=" + std::string(1, c.name));
      env.push_back("QELVANE_COMPLETION_DATE=" + timeText(c.time, a.intraday));
      env.push_back("QELVANE_COMPLETION_PRICE=" + dataPrice(c.price, a.decimals));
    }
    env.push_back("QELVANE_STOP=" + dataPrice(r.stop, a.decimals));
    env.push_back("QELVANE_T1=" + dataPrice(r.t1, a.decimals));
    env.push_back("QELVANE_T2=" + dataPrice(r.t2, a.decimals));
    if (r.status != PatternStatus::none) {
      env.push_back("QELVANE_STATUS=" + std::string(statusName(r.status)));
      env.push_back("QELVANE_BARS_SINCE=" + std::to_string(r.barsSince));
    }
    // NaN bounds mean no zone; unlike the text line, this does not ask whether the alert is
    // confirmed.
    if (std::isfinite(r.zoneMin) && std::isfinite(r.zoneMax)) {
      env.push_back("QELVANE_ZONE_MIN=" + dataPrice(r.zoneMin, a.decimals));
      env.push_back("QELVANE_ZONE_MAX=" + dataPrice(r.zoneMax, a.decimals));
    }
  }
  return env;
}

}  // namespace qelhost
