#include "qelBinding.h"

#include <type_traits>

#include "qelDynLib.h"
#include "qelcore.h"  // for the signatures only: the plug-in never links the library

namespace qelplug {

QELBinding qel{};

namespace {

qelplat::LibHandle gCore = nullptr;

// Each reference has the type of the export it is bound to.
#define QEL_SAME_TYPE(field) \
  static_assert(std::is_same_v<decltype(QELBinding::field), decltype(&::field)>, #field)
QEL_SAME_TYPE(initEngine);
QEL_SAME_TYPE(closeEngine);
QEL_SAME_TYPE(addQuote);
QEL_SAME_TYPE(updateQuote);
QEL_SAME_TYPE(getQuoteCount);
QEL_SAME_TYPE(checkForPivot);
QEL_SAME_TYPE(getPivotCount);
QEL_SAME_TYPE(primaryScan);
QEL_SAME_TYPE(secondaryScan);
QEL_SAME_TYPE(getPartialCount);
QEL_SAME_TYPE(getConfirmedCount);
QEL_SAME_TYPE(getPendingCount);
QEL_SAME_TYPE(getPotentialCount);
QEL_SAME_TYPE(requestPattern);
QEL_SAME_TYPE(requestPatternItem);
QEL_SAME_TYPE(getPrettyBCAB);
QEL_SAME_TYPE(getPrettyBAXA);
QEL_SAME_TYPE(getPrettyCDBC);
QEL_SAME_TYPE(getPrettyDEDA);
QEL_SAME_TYPE(getPrettyDEDC);
QEL_SAME_TYPE(setBooleanParams);
QEL_SAME_TYPE(setNonBooleanParams);
QEL_SAME_TYPE(getConfirmedAlert);
QEL_SAME_TYPE(getPendingAlert);
QEL_SAME_TYPE(initKRI);
QEL_SAME_TYPE(closeKRI);
QEL_SAME_TYPE(addKRIQuote);
QEL_SAME_TYPE(updateKRIQuote);
QEL_SAME_TYPE(getKRI);
QEL_SAME_TYPE(getKRIDot);
QEL_SAME_TYPE(initDorn);
QEL_SAME_TYPE(closeDorn);
QEL_SAME_TYPE(addDornQuote);
QEL_SAME_TYPE(updateDornQuote);
QEL_SAME_TYPE(getDornRS);
QEL_SAME_TYPE(getDornCSH);
QEL_SAME_TYPE(getDornCSL);
QEL_SAME_TYPE(getDornBullBearState);
QEL_SAME_TYPE(initTolm);
QEL_SAME_TYPE(closeTolm);
QEL_SAME_TYPE(addTolmQuote);
QEL_SAME_TYPE(updateTolmQuote);
QEL_SAME_TYPE(getTolmRS);
QEL_SAME_TYPE(getTolmCSH);
QEL_SAME_TYPE(getTolmCSL);
QEL_SAME_TYPE(getTolmBullBearState);
#undef QEL_SAME_TYPE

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
  // Looked up in table order; a missing name leaves its reference null.
#define QEL_BIND(field) qel.field = reinterpret_cast<decltype(qel.field)>(qelplat::findSymbol(gCore, #field))
  QEL_BIND(initEngine);
  QEL_BIND(closeEngine);
  QEL_BIND(addQuote);
  QEL_BIND(updateQuote);
  QEL_BIND(getQuoteCount);
  QEL_BIND(checkForPivot);
  QEL_BIND(getPivotCount);
  QEL_BIND(primaryScan);
  QEL_BIND(secondaryScan);
  QEL_BIND(getPartialCount);
  QEL_BIND(getConfirmedCount);
  QEL_BIND(getPendingCount);
  QEL_BIND(getPotentialCount);
  QEL_BIND(requestPattern);
  QEL_BIND(requestPatternItem);
  QEL_BIND(getPrettyBCAB);
  QEL_BIND(getPrettyBAXA);
  QEL_BIND(getPrettyCDBC);
  QEL_BIND(getPrettyDEDA);
  QEL_BIND(getPrettyDEDC);
  QEL_BIND(setBooleanParams);
  QEL_BIND(setNonBooleanParams);
  QEL_BIND(getConfirmedAlert);
  QEL_BIND(getPendingAlert);
  QEL_BIND(initKRI);
  QEL_BIND(closeKRI);
  QEL_BIND(addKRIQuote);
  QEL_BIND(updateKRIQuote);
  QEL_BIND(getKRI);
  QEL_BIND(getKRIDot);
  QEL_BIND(initDorn);
  QEL_BIND(closeDorn);
  QEL_BIND(addDornQuote);
  QEL_BIND(updateDornQuote);
  QEL_BIND(getDornRS);
  QEL_BIND(getDornCSH);
  QEL_BIND(getDornCSL);
  QEL_BIND(getDornBullBearState);
  QEL_BIND(initTolm);
  QEL_BIND(closeTolm);
  QEL_BIND(addTolmQuote);
  QEL_BIND(updateTolmQuote);
  QEL_BIND(getTolmRS);
  QEL_BIND(getTolmCSH);
  QEL_BIND(getTolmCSL);
  QEL_BIND(getTolmBullBearState);
#undef QEL_BIND
}

bool coreLibraryLoaded() { return gCore != nullptr; }

}  // namespace qelplug
