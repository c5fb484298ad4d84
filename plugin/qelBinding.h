#pragma once
// The run-time binding of qelcore: one process-wide table of the library's exports,
// shared by every study and every study instance of the plug-in.
#include <cstdint>

namespace qelplug {

extern "C" {
using FnInitEngine = int32_t (*)();
using FnHandle = int32_t (*)(int32_t h);
using FnQuote = int32_t (*)(int32_t h, double open, double high, double low, double close, int32_t bar);
using FnRequestPattern = int32_t (*)(int32_t pattype, int32_t h, int32_t idx);
using FnRequestPatternItem = double (*)(int32_t h, int32_t item);
using FnPretty2 = double (*)(int32_t h, double a, double b);
using FnPretty3 = double (*)(int32_t h, double a, double b, double c);
using FnParams = int32_t (*)(int32_t h, const double* params);
using FnInitOsc = int32_t (*)(int32_t len);
using FnOscQuote = int32_t (*)(int32_t h, double open, double high, double low, double close);
using FnOscValue = double (*)(int32_t h);
}

// The bound exports, in lookup order. A reference is null until the library is loaded,
// and stays null when the library lacks that export.
struct QELBinding {
  FnInitEngine initEngine;
  FnHandle closeEngine;
  FnQuote addQuote;
  FnQuote updateQuote;
  FnHandle getQuoteCount;
  FnHandle checkForPivot;
  FnHandle getPivotCount;
  FnHandle primaryScan;
  FnHandle secondaryScan;
  FnHandle getPartialCount;
  FnHandle getConfirmedCount;
  FnHandle getPendingCount;
  FnHandle getPotentialCount;
  FnRequestPattern requestPattern;
  FnRequestPatternItem requestPatternItem;
  FnPretty2 getPrettyBCAB;
  FnPretty3 getPrettyBAXA;
  FnPretty2 getPrettyCDBC;
  FnPretty3 getPrettyDEDA;
  FnPretty3 getPrettyDEDC;
  FnParams setBooleanParams;
  FnParams setNonBooleanParams;
  FnHandle getConfirmedAlert;
  FnHandle getPendingAlert;
  FnInitOsc initKRI;
  FnHandle closeKRI;
  FnOscQuote addKRIQuote;
  FnOscQuote updateKRIQuote;
  FnOscValue getKRI;
  FnOscValue getKRIDot;
  FnInitOsc initDorn;
  FnHandle closeDorn;
  FnOscQuote addDornQuote;
  FnOscQuote updateDornQuote;
  FnOscValue getDornRS;
  FnOscValue getDornCSH;
  FnOscValue getDornCSL;
  FnHandle getDornBullBearState;
  FnInitOsc initTolm;
  FnHandle closeTolm;
  FnOscQuote addTolmQuote;
  FnOscQuote updateTolmQuote;
  FnOscValue getTolmRS;
  FnOscValue getTolmCSH;
  FnOscValue getTolmCSL;
  FnHandle getTolmBullBearState;
};

inline constexpr int kBoundExports = 46;
static_assert(sizeof(QELBinding) == kBoundExports * sizeof(void*), "one reference per export");

// File name of the library; it is loaded from the plug-in's own folder only.
#if defined(_WIN32)
inline constexpr const char* kCoreFileName = "qelcore_64.dll";
#else
inline constexpr const char* kCoreFileName = "libqelcore_64.so";
#endif

// The process-wide table.
extern QELBinding qel;

// Loads and binds the library unless it is already loaded; when it cannot be loaded it
// leaves every reference null and tries again on the next call. Never unloads.
void bindCoreLibrary();

// True once the library has been loaded.
bool coreLibraryLoaded();

}  // namespace qelplug

namespace qelplug {

// Calls a bound export, or gives `missing` when the library lacks it.
template <class Fn, class R, class... Args>
inline R callBound(Fn fn, R missing, Args... args) {
  return fn != nullptr ? fn(args...) : missing;
}

}  // namespace qelplug
