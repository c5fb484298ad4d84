#pragma once
// Alerts of `qelvane watch`: what a trader needs to act on (symbol, kind, pattern, D, stop and
// targets, the completion zone of a pending pattern) as one text line, one JSON line, or
// environment variables for a command (host/scan/qelWatchCommands.h runs them).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelhost {

struct AlertPoint {
  char name = 0;  // 'X', 'A', … or 'O'
  int64_t time = 0;
  double price = 0;
};

struct WatchAlert {
  std::string file, symbol;
  int64_t time = 0;      // the bar on which the study raised it
  int32_t bar = 0;       // that bar's index in the file's bars
  bool confirmed = false;
  bool enteredZone = false;  // kind "zone": the forming bar entered a potential pattern's zone
  int32_t type = 0;      // pattern type code
  int32_t direction = 0; // 1 bullish, -1 bearish
  std::string text;      // the study's own alert text, e.g. "Gartley Confirmed Bull"
  bool levels = false;   // the pattern was found in the engine: the fields below hold
  double d = 0;          // the completion point
  int64_t dTime = 0;
  double stop = 0, t1 = 0, t2 = 0;
  bool zone = false;     // pending: the completion zone holds
  double zoneLow = 0, zoneHigh = 0;
  std::vector<AlertPoint> points;
  int decimals = 2;      // prices in the text line
  bool intraday = false; // times in the text line carry the time of day
};

// Title-case name of a pattern type code, as the study's alerts write it ("Unknown" otherwise).
const char* alertPatternName(int32_t type);

// Fills the pattern fields of `a` from the engine's flat form of the pattern (57 items);
// `timeOf` gives the time stamp of an engine bar.
void fillAlertFromPattern(WatchAlert& a, const double* items,
                          const std::function<int64_t(int32_t)>& timeOf);

// Identity of the pattern an alert is about, kind included: the same pattern raised again on a
// later bar has the same key. A pending pattern's forming point is left out, since it moves.
std::string alertKey(const WatchAlert& a);

std::string alertTextLine(const WatchAlert& a);  // without the line end
std::string alertJsonLine(const WatchAlert& a);  // without the line end
// NAME=VALUE entries: QELVANE_SYMBOL, QELVANE_FILE, QELVANE_TIME, QELVANE_KIND, QELVANE_PATTERN,
// QELVANE_TYPE, QELVANE_DIRECTION, QELVANE_D, QELVANE_D_TIME, QELVANE_STOP, QELVANE_T1,
// QELVANE_T2, QELVANE_ZONE_LOW, QELVANE_ZONE_HIGH (pending only), QELVANE_TEXT.
std::vector<std::string> alertEnvironment(const WatchAlert& a);

}  // namespace qelhost
