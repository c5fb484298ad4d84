// The pattern-engine family of exports: the engine table, the per-handle pattern buffers and
// one flat function per operation, each run inside the common export frame.
#include <cmath>
#include <string>

#include "engine/qelExportFrame.h"
#include "engine/qelPatEngineClass.h"
#include "qelcore.h"

using qel::ExportCodes;
using qel::guarded;
using qel::withHandle;

namespace {

// Library-wide state of the family; freed at unload with every engine still open.
struct EngineTables {
  qel::HandleTable<QELEngineCL> engines;
  std::vector<TPatternDef> buffers;  // one per handle, as long as the engine table
};

// Built by the first call, which the language makes thread-safe. That matters because onEngine
// evaluates tables().engines as an argument, before withHandle is entered.
EngineTables& tables() {
  static EngineTables t;
  return t;
}

// The mutex is recursive, so a thread that already holds it can call engineAt without blocking
// itself.
std::recursive_mutex& lock() { return qel::engineFamilyLock(); }

// Text of the last requestPatternJSON. One per thread, so that a caller copying its text is
// never overwritten by another thread's call.
thread_local std::u16string tJSON;

constexpr ExportCodes<int32_t> kInt{-1, -2, -3};
constexpr ExportCodes<int32_t> kIntNoOOM{-1, -2, -2};
constexpr ExportCodes<int32_t> kAlert{-99, -299, -299};
constexpr ExportCodes<double> kPretty{-1.0, -2.0, -2.0};

// R comes from codes, so the table an export picks also fixes the type its result is returned as.
template <class R, class Op>
R onEngine(int32_t index, const ExportCodes<R>& codes, Op&& op) {
  return withHandle(lock(), tables().engines, index, codes, op);
}

}  // namespace

// The table keeps ownership, and the lock taken here is released on return. A caller that must
// rule out closeEngine on another thread while it uses the pointer holds engineFamilyLock() from
// before this call until it is done.
QELEngineCL* qel::engineAt(int32_t handle) {
  std::lock_guard<std::recursive_mutex> g(lock());
  EngineTables& t = tables();
  return t.engines.valid(handle) ? t.engines.get(handle) : nullptr;
}

extern "C" {

QEL_API int32_t initEngine(void) {
  return guarded(lock(), kInt, [] {
    EngineTables& t = tables();
    // Room first, so the two tables always grow together.
    qel::growFor(t.engines.size() + 1, t.buffers);
    const int32_t h = t.engines.open([] { return std::make_unique<QELEngineCL>(); });
    // Only a new highest handle needs a buffer: with three buffers, handle 3 adds the fourth,
    // while handle 1 finds one in place and keeps its contents. Without this step requestPattern
    // would write past the end.
    if (static_cast<size_t>(h) >= t.buffers.size()) t.buffers.push_back(TPatternDef{});
    return h;
  });
}

// Success returns the handle itself, so 0 is a success and failures are negative. The handle's
// buffer is left in place; erasing it would shift the buffers of all higher handles.
QEL_API int32_t closeEngine(int32_t index) {
  return guarded(lock(), kIntNoOOM, [index] {
    EngineTables& t = tables();
    if (!t.engines.valid(index)) return -1;
    t.engines.close(index);
    return index;
  });
}

QEL_API int32_t setBooleanParams(int32_t index, const double* params) {
  return onEngine(index, kIntNoOOM, [params](QELEngineCL& e) {
    if (params == nullptr) return -2;
    TArrBoolean b(QEL_SWITCH_COUNT);
    // Exactly 1.0 turns a switch on; 0.0, 0.5, 2.0 and NaN all turn it off. The caller's array
    // must hold QEL_SWITCH_COUNT doubles, as its length cannot be checked here.
    for (size_t i = 0; i < QEL_SWITCH_COUNT; ++i) b[i] = params[i] == 1.0;
    e.setBoolParams(b);
    return 1;
  });
}

QEL_API int32_t setNonBooleanParams(int32_t index, const double* params) {
  return onEngine(index, kIntNoOOM, [params](QELEngineCL& e) {
    if (params == nullptr) return -2;
    // Reads QEL_NUMBER_COUNT doubles, so the array must be at least that long. The result -2
    // covers both a null pointer and values the engine refuses.
    const TArrDouble v(params, params + QEL_NUMBER_COUNT);
    return e.setNonBoolParams(v) ? 1 : -2;
  });
}

// Prices come as open, high, low, close, whereas QELQuotesCL::addQuote takes high, low, open,
// close. All are doubles, so a mixed-up order still compiles.
QEL_API int32_t addQuote(int32_t index, double open, double high, double low, double close,
                         int32_t bar) {
  return onEngine(index, kInt, [&](QELEngineCL& e) {
    if (!e.addQuote(open, high, low, close, bar)) return -1;
    // Reached only once the quote is accepted; a refused one returns -1 before this. The
    // updateQuote export does not make this call.
    e.setCurrentBar(bar);
    return 1;
  });
}

QEL_API int32_t updateQuote(int32_t index, double open, double high, double low, double close,
                            int32_t bar) {
  return onEngine(index, kInt, [&](QELEngineCL& e) {
    return e.updateQuote(open, high, low, close, bar) ? 1 : -1;
  });
}

QEL_API int32_t checkForPivot(int32_t index) {
  return onEngine(index, kInt, [](QELEngineCL& e) {
    const int32_t s = e.getPivStren();
    // The last argument follows from the strength: s = 3 passes 1, 3, 1, 7.
    return e.checkForPivot(1, s, 1, 2 * s + 1) ? 1 : -1;
  });
}

QEL_API int32_t setCurrentBar(int32_t index, int32_t bar) {
  return onEngine(index, kIntNoOOM, [bar](QELEngineCL& e) { return e.setCurrentBar(bar) ? 1 : -2; });
}

QEL_API int32_t primaryScan(int32_t index) {
  return onEngine(index, kInt, [](QELEngineCL& e) { return e.primaryScan(); });
}

// Uses the partials whose windows the last primary scan left open, so a primaryScan has to come
// first.
QEL_API int32_t secondaryScan(int32_t index) {
  return onEngine(index, kInt, [](QELEngineCL& e) { return e.secondaryScan(); });
}

QEL_API int32_t getConfirmedAlert(int32_t index) {
  return onEngine(index, kAlert, [](QELEngineCL& e) { return e.takeConfirmedAlert(); });
}

QEL_API int32_t getPendingAlert(int32_t index) {
  return onEngine(index, kAlert, [](QELEngineCL& e) { return e.takePendingAlert(); });
}

QEL_API int32_t getPivotCount(int32_t index) {
  return onEngine(index, kIntNoOOM, [](QELEngineCL& e) { return e.getPivotCount(); });
}
QEL_API int32_t getQuoteCount(int32_t index) {
  return onEngine(index, kIntNoOOM, [](QELEngineCL& e) { return e.getQuoteCount(); });
}
QEL_API int32_t getPartialCount(int32_t index) {
  return onEngine(index, kIntNoOOM, [](QELEngineCL& e) { return e.getPartialPatternCount(); });
}
// The count holds for the moment of the call. A caller that walks idx up to it must keep other
// threads from scanning this engine meanwhile.
QEL_API int32_t getConfirmedCount(int32_t index) {
  return onEngine(index, kIntNoOOM, [](QELEngineCL& e) { return e.getConfirmedPatternCount(); });
}
QEL_API int32_t getPendingCount(int32_t index) {
  return onEngine(index, kIntNoOOM, [](QELEngineCL& e) { return e.getPendingPatternCount(); });
}
QEL_API int32_t getPotentialCount(int32_t index) {
  return onEngine(index, kIntNoOOM, [](QELEngineCL& e) { return e.getPotentialPatternCount(); });
}

QEL_API int32_t requestPattern(int32_t pattype, int32_t index, int32_t idx) {
  return onEngine(index, kIntNoOOM, [&](QELEngineCL& e) {
    TPatternDef def;
    if (!e.getPatternData(pattype, idx, def)) return -1;
    // This is a copy, so later scans do not alter it; the next successful request for the handle
    // replaces it. The subscript needs no test, since buffers is as long as the engine table that
    // held this handle.
    tables().buffers[static_cast<size_t>(index)] = def;  // a failed request leaves it as it was
    return int32_t{QEL_ITEM_COUNT};
  });
}

// Reads the handle number's buffer, which outlives the engine in its slot.
QEL_API double requestPatternItem(int32_t index, int32_t item) {
  const ExportCodes<double> codes{-99.0, -299.0, -299.0};
  return guarded(lock(), codes, [&] {
    const std::vector<TPatternDef>& b = tables().buffers;
    if (index < 0 || static_cast<size_t>(index) >= b.size()) return -99.0;
    if (item < 0 || item >= QEL_ITEM_COUNT) return -99.0;
    const TPatternDef& def = b[static_cast<size_t>(index)];
    // The type item doubles as the filled mark, so a stored pattern is readable only if its type
    // is not 0.0.
    if (def[QEL_ITEM_PTYPE] == 0.0) return -99.0;  // an empty buffer
    return def[static_cast<size_t>(item)];
  });
}

QEL_API const char16_t* requestPatternJSON(int32_t pattype, int32_t index, int32_t idx) {
  // Static, so a failed call still returns a pointer that is not null and outlives the call.
  static const char16_t kEmpty[1] = {0};
  const ExportCodes<const char16_t*> codes{kEmpty, kEmpty, kEmpty};
  return guarded(lock(), codes, [&]() -> const char16_t* {
    EngineTables& t = tables();
    // Cleared ahead of the checks, so text from this thread's previous call is gone even when this
    // one fails.
    tJSON.clear();
    if (!t.engines.valid(index)) return kEmpty;
    QELEngineCL* e = t.engines.get(index);
    if (e == nullptr) return kEmpty;
    QELPattern g;
    if (!e->getPatternRecord(pattype, idx, g)) return kEmpty;
    tJSON = qelPatternToJSON(g);
    return tJSON.c_str();
  });
}

QEL_API double getPrettyBCAB(int32_t index, double bcab, double cdbc) {
  return onEngine(index, kPretty, [&](QELEngineCL& e) { return e.getPrintRatio(1, bcab, cdbc); });
}
QEL_API double getPrettyCDBC(int32_t index, double bcab, double cdbc) {
  return onEngine(index, kPretty, [&](QELEngineCL& e) { return e.getPrintRatio(2, bcab, cdbc); });
}
// The selector follows the argument order: 1 for dedc, 2 for deda, 3 for baxa. All three ratios
// are passed whichever one is wanted.
QEL_API double getPrettyDEDC(int32_t index, double dedc, double deda, double baxa) {
  return onEngine(index, kPretty,
                  [&](QELEngineCL& e) { return e.getSharkPrintRatio(1, dedc, deda, baxa); });
}
QEL_API double getPrettyDEDA(int32_t index, double dedc, double deda, double baxa) {
  return onEngine(index, kPretty,
                  [&](QELEngineCL& e) { return e.getSharkPrintRatio(2, dedc, deda, baxa); });
}
QEL_API double getPrettyBAXA(int32_t index, double dedc, double deda, double baxa) {
  return onEngine(index, kPretty,
                  [&](QELEngineCL& e) { return e.getSharkPrintRatio(3, dedc, deda, baxa); });
}

}  // extern "C"
