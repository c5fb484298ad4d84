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

// The getter may be one the engine inherits.
template <class R, class T, class Owner>
R readIn(std::recursive_mutex& lock, HandleTable<T>& table, int32_t index,
         const ExportCodes<R>& codes, R (Owner::*getter)()) {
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

// ---------------------------------------------------------------- RSI Tolm, Dorn RSI

// The two swing engines export the same calls under their family's names. As with Kirrane,
// the family lock around every export already serialises the calls on an engine, so its own
// lock is not taken again.
#define QEL_SWING_READ(R, name, familyLock, table, codes, getter)                                  \
  extern "C" QEL_API R name(int32_t index) {                                                       \
    return readIn(familyLock(), table, index, codes, getter);                                      \
  }
#define QEL_SWING_EXPORTS(Name, familyLock, table, Engine)                                         \
  extern "C" QEL_API int32_t init##Name(int32_t len) {                                             \
    return openIn(familyLock(), table, len);                                                       \
  }                                                                                                \
  extern "C" QEL_API int32_t close##Name(int32_t index) {                                          \
    return closeIn(familyLock(), table, index);                                                    \
  }                                                                                                \
  extern "C" QEL_API int32_t add##Name##Quote(int32_t index, double open, double high,             \
                                              double low, double close) {                          \
    return feedIn(familyLock(), table, index, &Engine::addQuoteUnlocked, open, high, low,          \
                  close);                                                                          \
  }                                                                                                \
  extern "C" QEL_API int32_t update##Name##Quote(int32_t index, double open, double high,          \
                                                 double low, double close) {                       \
    return feedIn(familyLock(), table, index, &Engine::updateQuoteUnlocked, open, high, low,       \
                  close);                                                                          \
  }                                                                                                \
  QEL_SWING_READ(double, get##Name##RS, familyLock, table, kRSICodes, &Engine::getRSUnlocked)      \
  QEL_SWING_READ(double, get##Name##CSH, familyLock, table, kRSICodes,                             \
                 &Engine::getLastCSHUnlocked)                                                      \
  QEL_SWING_READ(double, get##Name##CSL, familyLock, table, kRSICodes,                             \
                 &Engine::getLastCSLUnlocked)                                                      \
  QEL_SWING_READ(int32_t, get##Name##AlertState, familyLock, table, kIntCodes,                     \
                 &Engine::getAlertStateUnlocked)                                                   \
  QEL_SWING_READ(int32_t, get##Name##BullBearState, familyLock, table, kIntCodes,                  \
                 &Engine::getBullBearStateUnlocked)

QEL_SWING_EXPORTS(Tolm, qel::tolmFamilyLock, gTolmStudies, QELTolmCL)
QEL_SWING_EXPORTS(Dorn, qel::dornFamilyLock, gDornStudies, QELDornRSICL)

#undef QEL_SWING_EXPORTS
#undef QEL_SWING_READ
