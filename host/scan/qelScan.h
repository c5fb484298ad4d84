#pragma once
// Scanning price files with the pattern engines of qelcore, fed as the pattern study feeds them:
// for engine bar j, checkForPivot when j > 0, then addQuote with bar number j; after the last bar
// primaryScan and secondaryScan.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host/io/qelCsv.h"
#include "model/qelSettings.h"
#include "qelcore.h"

namespace qelhost {

// The qelcore exports, one reference each (the list is include/qelcore_exports.h). The program
// fills it from the linked library (linkedCoreApi in qelScanLinked.h), tests from whatever copy
// of the library they link.
struct CoreApi {
#define QEL_EXPORT(name, result, args, bound) result(*name) args = nullptr;
#include "qelcore_exports.h"
};

// Feeds one new bar through `api` as the chart study does (qelFeedBar of qelcore.h, for a table
// of exports): the pivot check for every bar after the first, then the bar.
inline int32_t feedBar(const CoreApi& api, int32_t h, double open, double high, double low, double close,
                       int32_t bar) {
  if (bar > 0) api.checkForPivot(h);
  return api.addQuote(h, open, high, low, close, bar);
}

struct ScanSettings {
  // the newest N bars are scanned, as the study's "Total Bars To Use"
  int32_t bars = static_cast<int32_t>(qelmodel::kTotalBars.defaultValue);
  // The engine settings the pattern study sends with its default inputs.
  double booleans[QEL_SWITCH_COUNT] = {};
  double numbers[QEL_NUMBER_COUNT] = {};
  ScanSettings() {
    constexpr qelmodel::DefaultParams d = qelmodel::defaultParams();
    std::copy(std::begin(d.switches), std::end(d.switches), booleans);
    std::copy(std::begin(d.numbers), std::end(d.numbers), numbers);
  }
  // Scan after every bar, as a live chart does, instead of once after loading the history.
  bool everyBar = false;
};

// Sets one engine setting by name (see settingNames), e.g. "gartley=no", "max-length=500",
// "potential-logic=1"; false with `error` set for an unknown name or an unfitting value.
bool applySetting(ScanSettings& settings, const std::string& name, const std::string& value,
                  std::string& error);
// False with `error` naming both settings when the settings contradict each other (a minimum above
// its maximum); the engine would swap such a pair without a word.
bool checkSettings(const ScanSettings& settings, std::string& error);
// The names applySetting knows, comma-separated.
std::string settingNames();
// One paragraph for `--set` help: every name with its kind, range and default.
std::string settingHelp();

struct FoundPattern {
  int32_t list = 0;    // QEL_LIST_CONFIRMED, QEL_LIST_PENDING or QEL_LIST_POTENTIAL
  int32_t index = 0;   // position in the engine's list
  std::string json;    // the engine's JSON text, as UTF-8
  double items[QEL_ITEM_COUNT] = {};  // the flat form, by QEL_ITEM_...
};

struct ScanResult {
  std::string symbol;
  int32_t startBar = 0;   // file index of engine bar 0
  int32_t barsFed = 0;
  std::vector<FoundPattern> patterns;  // confirmed, then pending, then potential
  std::string error;      // empty when the scan ran
  std::string warning;    // a scan call failed; the patterns are what the engine held after it
};

// Called in an every-bar scan after the scans of each bar, with the engine's handle and the
// engine bar just scanned; it may read the engine but must not feed it.
using BarObserver = std::function<void(int32_t handle, int32_t bar)>;

// Scans `series` with a new engine; the engine is closed afterwards.
ScanResult scanSeries(const CoreApi& api, const BarSeries& series, const ScanSettings& settings,
                      const BarObserver& observer = {});

// True for the pattern study's log line of a secondaryScan that answered -1 (no partial patterns,
// or pending and potential both off).
bool isNothingToScanLog(const std::string& text);

// "confirmed", "pending", "potential".
const char* listName(int32_t list);
// Title-case pattern name of a type code ("Gartley", "AB=CD Ext", …); "?" for unknown codes.
const char* patternTypeName(int32_t type);
// UTF-16 (NUL-terminated) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const char16_t* text);

}  // namespace qelhost
