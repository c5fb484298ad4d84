#include "qelBinding.h"

#include <cstring>

#include "qelDynLib.h"

namespace qelplug {

QELBinding qel{};

namespace {

qelplat::LibHandle gCore = nullptr;

// Export names in the order of the table's fields.
constexpr const char* kExportNames[kBoundExports] = {
    "initEngine",        "closeEngine",          "addQuote",          "updateQuote",
    "getQuoteCount",     "checkForPivot",        "getPivotCount",     "primaryScan",
    "secondaryScan",     "getPartialCount",      "getConfirmedCount", "getPendingCount",
    "getPotentialCount", "requestPattern",       "requestPatternItem", "getPrettyBCAB",
    "getPrettyBAXA",     "getPrettyCDBC",        "getPrettyDEDA",     "getPrettyDEDC",
    "setBooleanParams",  "setNonBooleanParams",  "getConfirmedAlert", "getPendingAlert",
    "initKRI",           "closeKRI",             "addKRIQuote",       "updateKRIQuote",
    "getKRI",            "getKRIDot",            "initDorn",          "closeDorn",
    "addDornQuote",      "updateDornQuote",      "getDornRS",         "getDornCSH",
    "getDornCSL",        "getDornBullBearState", "initTolm",          "closeTolm",
    "addTolmQuote",      "updateTolmQuote",      "getTolmRS",         "getTolmCSH",
    "getTolmCSL",        "getTolmBullBearState",
};

// Full path of the library beside this plug-in. A bare file name would go through the
// loader's search path, where a planted file could be picked up instead.
std::string coreLibraryPath() {
  const std::string self = qelplat::modulePathOf(reinterpret_cast<const void*>(&bindCoreLibrary));
  const std::string folder = qelplat::folderOf(self);
  if (folder.empty()) return {};
  return folder + kCoreFileName;
}

}  // namespace

void bindCoreLibrary() {
  if (gCore != nullptr) return;
  const std::string path = coreLibraryPath();
  if (path.empty()) return;
  gCore = qelplat::openLibrary(path);
  if (gCore == nullptr) return;
  void* refs[kBoundExports];
  for (int k = 0; k < kBoundExports; ++k) refs[k] = qelplat::findSymbol(gCore, kExportNames[k]);
  // The table is a plain sequence of function references in export order.
  std::memcpy(static_cast<void*>(&qel), refs, sizeof refs);
}

bool coreLibraryLoaded() { return gCore != nullptr; }

}  // namespace qelplug
