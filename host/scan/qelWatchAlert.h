#pragma once
// Alerts of `qelvane watch`: what a trader needs to act on (the pattern's record as scan writes
// it: completion point, stop and targets, status, the completion zone of a pending pattern) as
// one text line, one JSON line, or environment variables for a command
// (host/scan/qelWatchCommands.h runs them).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "host/scan/qelScan.h"
#include "host/scan/qelScanOutput.h"

namespace qelhost {

struct WatchAlert {
  std::string file, symbol;
  int64_t time = 0;      // the bar on which the study raised it
  int32_t bar = 0;       // that bar's index in the file's bars
  bool confirmed = false;
  bool enteredZone = false;  // kind "zone": the forming bar entered a potential pattern's zone
  int32_t type = 0;      // pattern type code
  int32_t direction = 0; // 1 bullish, -1 bearish
  std::string text;      // the study's own alert text, e.g. "Gartley Confirmed Bull"
  bool levels = false;   // the pattern was found in the engine: `record` holds it
  PatternRecord record;  // the pattern, as scan writes it
  int decimals = 2;      // the file's price decimals
  int tickDecimals = -1; // decimals of a tick size the user gave (-1: none)
  bool intraday = false; // times carry the time of day
};

// Title-case name of a pattern type code, as the study's alerts write it ("Unknown" otherwise).
const char* alertPatternName(int32_t type);

// Fills the pattern fields of `a` from the pattern the engine gave (its flat form and JSON text)
// over the file's bars, of which engine bar 0 is bar `startBar`.
void fillAlertFromPattern(WatchAlert& a, const FoundPattern& found, const std::vector<Bar>& bars,
                          int32_t startBar);

// Identity of the pattern an alert is about, kind included: the same pattern raised again on a
// later bar has the same key. A pending pattern's forming point is left out, since it moves.
std::string alertKey(const WatchAlert& a);

std::string alertTextLine(const WatchAlert& a);  // without the line end
// The scan record of the pattern with the alert's own fields (date, bar, file, text) before it;
// without the line end.
std::string alertJsonLine(const WatchAlert& a);
// NAME=VALUE entries: QELVANE_SYMBOL, QELVANE_FILE, QELVANE_DATE, QELVANE_LIST, QELVANE_TYPE,
// QELVANE_DIRECTION, QELVANE_TEXT, and when the pattern was found QELVANE_COMPLETION_POINT,
// QELVANE_COMPLETION_DATE, QELVANE_COMPLETION_PRICE, QELVANE_STOP, QELVANE_T1, QELVANE_T2,
// QELVANE_STATUS, QELVANE_BARS_SINCE, and QELVANE_ZONE_MIN, QELVANE_ZONE_MAX when there is a zone.
std::vector<std::string> alertEnvironment(const WatchAlert& a);

}  // namespace qelhost
