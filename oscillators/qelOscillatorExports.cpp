// The three oscillator export families. Each has its own table and lock; every export runs in
// the shared export frame, which turns every failure into the family's codes.
#include <memory>

#include "oscillators/qelDornRSIClass.h"
#include "engine/qelExportFrame.h"
#include "oscillators/qelKRIClass.h"
#include "oscillators/qelKRIIndicatorClass.h"
#include "qelcore.h"

namespace {

using qel::ExportCodes;
using qel::HandleTable;

using TKRIStudies = HandleTable<QELkriCL>;
using TTolmStudies = HandleTable<QELTolmCL>;
using TDornRSIStudies = HandleTable<QELDornRSICL>;

// Freed, with every instance still open, when the library is unloaded.
TKRIStudies gKRIStudies;
TTolmStudies gTolmStudies;
TDornRSIStudies gDornStudies;

constexpr ExportCodes<int32_t> kIntCodes{-1, -2, -2};
constexpr ExportCodes<double> kRSICodes{-1.0, -2.0, -2.0};
constexpr ExportCodes<double> kKRICodes{-100.0, -200.0, -200.0};

template <class T>
int32_t openIn(std::recursive_mutex& lock, HandleTable<T>& table, int32_t len) {
  return qel::guarded(lock, kIntCodes, [&]() -> int32_t {
    return table.open([&] { return std::make_unique<T>(len); });
  });
}

// Closing an empty slot is not an error: it answers the handle.
template <class T>
int32_t closeIn(std::recursive_mutex& lock, HandleTable<T>& table, int32_t index) {
  return qel::guarded(lock, kIntCodes, [&]() -> int32_t {
    if (!table.valid(index)) return kIntCodes.invalid;
    table.close(index);
    return index;
  });
}


template <class T>
int32_t feedIn(std::recursive_mutex& lock, HandleTable<T>& table, int32_t index,
               bool (T::*op)(double, double, double, double), double open, double high,
               double low, double close) {
  return qel::withHandle(lock, table, index, kIntCodes, [&](T& e) -> int32_t {
    return (e.*op)(open, high, low, close) ? 1 : -1;
  });
}

template <class R, class T>
R readIn(std::recursive_mutex& lock, HandleTable<T>& table, int32_t index,
         const ExportCodes<R>& codes, R (T::*getter)()) {
  return qel::withHandle(lock, table, index, codes, [&](T& e) -> R { return (e.*getter)(); });
}

}  // namespace

// ---------------------------------------------------------------- Kirrane

extern "C" QEL_API int32_t initKRI(int32_t len) {
  return openIn(qel::kriFamilyLock(), gKRIStudies, len);
}
extern "C" QEL_API int32_t closeKRI(int32_t index) {
  return closeIn(qel::kriFamilyLock(), gKRIStudies, index);
}
// A Kirrane engine is reached only through these exports, each under the family lock, so they
// call its operations without its own lock.
extern "C" QEL_API int32_t addKRIQuote(int32_t index, double open, double high, double low,
                                       double close) {
  return feedIn(qel::kriFamilyLock(), gKRIStudies, index, &QELkriCL::addQuoteUnlocked, open,
                high, low, close);
}
extern "C" QEL_API int32_t updateKRIQuote(int32_t index, double open, double high, double low,
                                          double close) {
  return feedIn(qel::kriFamilyLock(), gKRIStudies, index, &QELkriCL::updateQuoteUnlocked, open,
                high, low, close);
}
extern "C" QEL_API double getKRI(int32_t index) {
  return readIn(qel::kriFamilyLock(), gKRIStudies, index, kKRICodes, &QELkriCL::getKRIUnlocked);
}
extern "C" QEL_API double getKRIDot(int32_t index) {
  return readIn(qel::kriFamilyLock(), gKRIStudies, index, kKRICodes,
                &QELkriCL::getKRIDotUnlocked);
}
extern "C" QEL_API double getRawKRI(int32_t index) {
  return readIn(qel::kriFamilyLock(), gKRIStudies, index, kKRICodes,
                &QELkriCL::getRawKRIUnlocked);
}

// ---------------------------------------------------------------- RSI Tolm

// As with Kirrane, the family lock around every export already serialises the calls on an
// engine, so its own lock is not taken again.

extern "C" QEL_API int32_t initTolm(int32_t len) {
  return openIn(qel::tolmFamilyLock(), gTolmStudies, len);
}
extern "C" QEL_API int32_t closeTolm(int32_t index) {
  return closeIn(qel::tolmFamilyLock(), gTolmStudies, index);
}
extern "C" QEL_API int32_t addTolmQuote(int32_t index, double open, double high, double low,
                                        double close) {
  return feedIn(qel::tolmFamilyLock(), gTolmStudies, index, &QELTolmCL::addQuoteUnlocked, open, high,
                low, close);
}
extern "C" QEL_API int32_t updateTolmQuote(int32_t index, double open, double high, double low,
                                           double close) {
  return feedIn(qel::tolmFamilyLock(), gTolmStudies, index, &QELTolmCL::updateQuoteUnlocked, open, high,
                low, close);
}
extern "C" QEL_API double getTolmRS(int32_t index) {
  return readIn(qel::tolmFamilyLock(), gTolmStudies, index, kRSICodes, &QELTolmCL::getRSUnlocked);
}
extern "C" QEL_API double getTolmCSH(int32_t index) {
  return readIn(qel::tolmFamilyLock(), gTolmStudies, index, kRSICodes, &QELTolmCL::getLastCSHUnlocked);
}
extern "C" QEL_API double getTolmCSL(int32_t index) {
  return readIn(qel::tolmFamilyLock(), gTolmStudies, index, kRSICodes, &QELTolmCL::getLastCSLUnlocked);
}
extern "C" QEL_API int32_t getTolmAlertState(int32_t index) {
  return readIn(qel::tolmFamilyLock(), gTolmStudies, index, kIntCodes,
                &QELTolmCL::getAlertStateUnlocked);
}
extern "C" QEL_API int32_t getTolmBullBearState(int32_t index) {
  return readIn(qel::tolmFamilyLock(), gTolmStudies, index, kIntCodes,
                &QELTolmCL::getBullBearStateUnlocked);
}

// ---------------------------------------------------------------- Dorn RSI

// The same for the Dorn RSI engines.

extern "C" QEL_API int32_t initDorn(int32_t len) {
  return openIn(qel::dornFamilyLock(), gDornStudies, len);
}
extern "C" QEL_API int32_t closeDorn(int32_t index) {
  return closeIn(qel::dornFamilyLock(), gDornStudies, index);
}
extern "C" QEL_API int32_t addDornQuote(int32_t index, double open, double high, double low,
                                        double close) {
  return feedIn(qel::dornFamilyLock(), gDornStudies, index, &QELDornRSICL::addQuoteUnlocked, open, high,
                low, close);
}
extern "C" QEL_API int32_t updateDornQuote(int32_t index, double open, double high, double low,
                                           double close) {
  return feedIn(qel::dornFamilyLock(), gDornStudies, index, &QELDornRSICL::updateQuoteUnlocked, open,
                high, low, close);
}
extern "C" QEL_API double getDornRS(int32_t index) {
  return readIn(qel::dornFamilyLock(), gDornStudies, index, kRSICodes, &QELDornRSICL::getRSUnlocked);
}
extern "C" QEL_API double getDornCSH(int32_t index) {
  return readIn(qel::dornFamilyLock(), gDornStudies, index, kRSICodes,
                &QELDornRSICL::getLastCSHUnlocked);
}
extern "C" QEL_API double getDornCSL(int32_t index) {
  return readIn(qel::dornFamilyLock(), gDornStudies, index, kRSICodes,
                &QELDornRSICL::getLastCSLUnlocked);
}
extern "C" QEL_API int32_t getDornAlertState(int32_t index) {
  return readIn(qel::dornFamilyLock(), gDornStudies, index, kIntCodes,
                &QELDornRSICL::getAlertStateUnlocked);
}
extern "C" QEL_API int32_t getDornBullBearState(int32_t index) {
  return readIn(qel::dornFamilyLock(), gDornStudies, index, kIntCodes,
                &QELDornRSICL::getBullBearStateUnlocked);
}
