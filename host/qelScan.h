#pragma once
// Scanning price files with the pattern engines of qelcore, fed as the pattern study feeds them:
// for engine bar j, checkForPivot when j > 0, then addQuote with bar number j; after the last bar
// primaryScan and secondaryScan.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qelCsv.h"

namespace qelhost {

// The qelcore exports a scan uses. The program fills it from the linked library (linkedCoreApi
// in qelScanLinked.h), tests from whatever copy of the library they link.
struct CoreApi {
  int32_t (*initEngine)();
  int32_t (*closeEngine)(int32_t);
  int32_t (*setBooleanParams)(int32_t, const double*);
  int32_t (*setNonBooleanParams)(int32_t, const double*);
  int32_t (*addQuote)(int32_t, double, double, double, double, int32_t);
  int32_t (*checkForPivot)(int32_t);
  int32_t (*primaryScan)(int32_t);
  int32_t (*secondaryScan)(int32_t);
  int32_t (*getConfirmedCount)(int32_t);
  int32_t (*getPendingCount)(int32_t);
  int32_t (*getPotentialCount)(int32_t);
  int32_t (*requestPattern)(int32_t, int32_t, int32_t);
  double (*requestPatternItem)(int32_t, int32_t);
  const char16_t* (*requestPatternJSON)(int32_t, int32_t, int32_t);
};

struct ScanSettings {
  int32_t bars = 1000;  // the newest N bars are scanned, as the study's "Total Bars To Use"
  // The engine settings the pattern study sends with its default inputs.
  double booleans[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1};
  double numbers[7] = {3, 1.5, 3, 2000, 2, 30, 300};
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
// "name (kind, default)" lines of every setting applySetting knows.
std::string settingNames();

struct FoundPattern {
  int32_t list = 0;    // 100 confirmed, 200 pending, 300 potential
  int32_t index = 0;   // position in the engine's list
  std::string json;    // the engine's JSON text, as UTF-8
  double items[57] = {};  // the flat form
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

// One JSON line per pattern: {"symbol":…,"list":…,"index":…,"pattern":<engine JSON>}.
std::string jsonLines(const ScanResult& result);
// A readable table of the patterns with dates from `series`.
std::string tableOf(const ScanResult& result, const BarSeries& series);

}  // namespace qelhost
