/*
 * qelcore: the Qelvane calculation library.
 *
 * A flat C interface over four families of engines (pattern engines, RSI Tolm, Dorn RSI,
 * Kirrane). Each engine is named by a small integer handle, the slot number of its family's
 * table; a closed slot is reused by the next init of that family. Every function may be called
 * from any thread; each family serialises its own calls. No function raises: every failure is
 * a result code, listed beside each function.
 */
#ifndef QELCORE_H
#define QELCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QEL_API
#if defined(_WIN32) && defined(QEL_BUILDING_CORE)
#define QEL_API __declspec(dllexport)
#elif defined(_WIN32)
#define QEL_API __declspec(dllimport)
#else
#define QEL_API __attribute__((visibility("default")))
#endif
#endif

/* ---- Pattern engines -------------------------------------------------------------------- */
/* QEL-PATTERN-ENGINE-EXPORTS */
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif
/*
 * Handles are int32 slot numbers >= 0. "Invalid" means negative or beyond the table; a closed
 * slot inside the table is not invalid: calls on it fail with the failure code.
 * Prices are passed open, high, low, close.
 */

/* New engine in the lowest empty slot. Returns the handle; -3 out of memory; -2 failure. */
QEL_API int32_t initEngine(void);
/* Frees the engine. Returns index (also for a slot already closed); -1 invalid; -2 failure. */
QEL_API int32_t closeEngine(int32_t index);
/* 17 switches, each true exactly when 1.0. Returns 1; -1 invalid; -2 failure. */
QEL_API int32_t setBooleanParams(int32_t index, const double* params);
/* 7 numbers, converted, clamped and swapped after each. Returns 1; -1 invalid; -2 failure (NaN
 * or beyond the 64-bit range; the elements before it stay applied). */
QEL_API int32_t setNonBooleanParams(int32_t index, const double* params);
/* Appends a bar and makes bar the current bar. Returns 1; -1 invalid or bar not stored (a
 * non-finite price; nothing changes); -3 out of memory; -2 failure. */
QEL_API int32_t addQuote(int32_t index, double open, double high, double low, double close,
                         int32_t bar);
/* Replaces the newest bar (adds it when there is none). Returns 1; -1 invalid or bar not
 * stored (a non-finite price; nothing changes); -3 out of memory; -2 failure. */
QEL_API int32_t updateQuote(int32_t index, double open, double high, double low, double close,
                            int32_t bar);
/* Tests the bar pivot-strength places before the newest. Returns 1 when a pivot was found;
 * -1 invalid or no pivot; -3 out of memory; -2 failure. */
QEL_API int32_t checkForPivot(int32_t index);
/* Returns 1; -1 invalid; -2 failure. */
QEL_API int32_t setCurrentBar(int32_t index, int32_t bar);
/* Partial, confirmed, hiding and alert passes. Returns the confirmed count (>= 0); -1 invalid;
 * -3 out of memory; -2 failure. */
QEL_API int32_t primaryScan(int32_t index);
/* Pending and potential patterns on the forming bar. Returns 20 pending, 10 potential, 0
 * neither; -1 invalid or scan not run; -3 out of memory; -2 failure. */
QEL_API int32_t secondaryScan(int32_t index);
/* Alert code (+type bullish, -type bearish, 0 none), then reset to 0. -99 invalid; -299
 * failure. */
QEL_API int32_t getConfirmedAlert(int32_t index);
QEL_API int32_t getPendingAlert(int32_t index);
/* Counts. Each returns the count; -1 invalid; -2 failure. */
QEL_API int32_t getPivotCount(int32_t index);
QEL_API int32_t getQuoteCount(int32_t index);
QEL_API int32_t getPartialCount(int32_t index);
QEL_API int32_t getConfirmedCount(int32_t index);
QEL_API int32_t getPendingCount(int32_t index);
QEL_API int32_t getPotentialCount(int32_t index);
/* Copies pattern idx of list pattype (100 confirmed, 200 pending, 300 potential) into the
 * handle's 57-double buffer. Returns 57; -1 invalid, unknown list or idx outside; -2 failure. */
QEL_API int32_t requestPattern(int32_t pattype, int32_t index, int32_t idx);
/* Item 0..56 of the handle's buffer (kept across close). -99.0 invalid handle, item outside or
 * empty buffer; -299.0 failure. */
QEL_API double requestPatternItem(int32_t index, int32_t item);
/* JSON text of one pattern, NUL-terminated UTF-16 owned by the library and valid until the
 * next call. The empty text on any failure. */
QEL_API const char16_t* requestPatternJSON(int32_t pattype, int32_t index, int32_t idx);
/* Standard BC/AB retracement and CD/BC extension for a measured pair. -1.0 invalid; -2.0
 * failure. */
QEL_API double getPrettyBCAB(int32_t index, double bcab, double cdbc);
QEL_API double getPrettyCDBC(int32_t index, double bcab, double cdbc);
/* Standard Shark DE/DC, DE/DA and 5-0 B/XA values. -1.0 invalid; -2.0 failure. */
QEL_API double getPrettyDEDC(int32_t index, double dedc, double deda, double baxa);
QEL_API double getPrettyDEDA(int32_t index, double dedc, double deda, double baxa);
QEL_API double getPrettyBAXA(int32_t index, double dedc, double deda, double baxa);

/* ---- Oscillator engines ----------------------------------------------------------------- */
/* QEL-OSCILLATOR-EXPORTS */
/*
 * Three families (Kirrane, RSI Tolm, Dorn RSI), each with its own handles. The period is
 * limited to 2..100. Send add...Quote once per new bar, in bar order, and update...Quote for
 * each change of the newest bar; a bar with a NaN or infinite price is refused with -1 and
 * changes nothing. The Kirrane getters answer -100.0 / -200.0 where the others use -1.0 / -2.0.
 */

/* New Kirrane engine in the lowest empty slot. Returns the handle; -2 failure. */
QEL_API int32_t initKRI(int32_t len);
/* Frees the engine. Returns index (also for a slot already closed); -1 invalid; -2 failure. */
QEL_API int32_t closeKRI(int32_t index);
/* New bar / change of the newest bar. Returns 1; -1 invalid or bar refused; -2 failure (also a
 * closed slot). */
QEL_API int32_t addKRIQuote(int32_t index, double open, double high, double low, double close);
QEL_API int32_t updateKRIQuote(int32_t index, double open, double high, double low,
                               double close);
/* Kirrane value, newest bar's signal dot (+1.0 buy, -1.0 sell, 0.0 none) and raw stage-2
 * value; 0.0 while warming up. -100.0 invalid; -200.0 failure (also a closed slot). */
QEL_API double getKRI(int32_t index);
QEL_API double getKRIDot(int32_t index);
QEL_API double getRawKRI(int32_t index);

/* New RSI Tolm engine in the lowest empty slot. Returns the handle; -2 failure. */
QEL_API int32_t initTolm(int32_t len);
/* Frees the engine. Returns index (also for a slot already closed); -1 invalid; -2 failure. */
QEL_API int32_t closeTolm(int32_t index);
/* New bar / change of the newest bar. Returns 1; -1 invalid or bar refused; -2 failure (also a
 * closed slot). */
QEL_API int32_t addTolmQuote(int32_t index, double open, double high, double low, double close);
QEL_API int32_t updateTolmQuote(int32_t index, double open, double high, double low,
                                double close);
/* RSI (0.0 while collecting), last confirmed swing high and low (0.0 none). -1.0 invalid;
 * -2.0 failure (also a closed slot). */
QEL_API double getTolmRS(int32_t index);
QEL_API double getTolmCSH(int32_t index);
QEL_API double getTolmCSL(int32_t index);
/* Alert of the last close step (0 none; 1/2 first retest of oversold/overbought; 3/4 crossing
 * up 30 / down 70; 5/6 crossing down 30 / up 70) and state (0 neither, 1 bullish, 2 bearish,
 * 3 both). -1 invalid; -2 failure (also a closed slot). */
QEL_API int32_t getTolmAlertState(int32_t index);
QEL_API int32_t getTolmBullBearState(int32_t index);

/* New Dorn RSI engine in the lowest empty slot. Returns the handle; -2 failure. */
QEL_API int32_t initDorn(int32_t len);
/* Frees the engine. Returns index (also for a slot already closed); -1 invalid; -2 failure. */
QEL_API int32_t closeDorn(int32_t index);
/* New bar / change of the newest bar. Returns 1; -1 invalid or bar refused; -2 failure (also a
 * closed slot). */
QEL_API int32_t addDornQuote(int32_t index, double open, double high, double low, double close);
QEL_API int32_t updateDornQuote(int32_t index, double open, double high, double low,
                                double close);
/* Dorn RS (not bounded to 0..100), last confirmed swing high and low (0.0 none). -1.0 invalid;
 * -2.0 failure (also a closed slot). */
QEL_API double getDornRS(int32_t index);
QEL_API double getDornCSH(int32_t index);
QEL_API double getDornCSL(int32_t index);
/* Alert code and state as for RSI Tolm. -1 invalid; -2 failure (also a closed slot). */
QEL_API int32_t getDornAlertState(int32_t index);
QEL_API int32_t getDornBullBearState(int32_t index);

#ifdef __cplusplus
}
#endif

#endif /* QELCORE_H */
