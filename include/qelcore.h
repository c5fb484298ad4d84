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

/* ---- Codes, lists and indexes ------------------------------------------------------------ */
/* Every number that callers compare with or index by has a name here. The functions' comments
 * below say which codes each one returns. */

/* Result codes of the int32 functions. */
enum QELResult {
  QEL_OK = 1,                /* done */
  QEL_INVALID = -1,          /* invalid handle; also a refused bar, no pivot, no such pattern */
  QEL_FAILURE = -2,          /* failure inside, also a call on a closed slot */
  QEL_NO_MEMORY = -3,        /* out of memory */
  QEL_ALERT_INVALID = -99,   /* getConfirmedAlert, getPendingAlert: invalid handle */
  QEL_ALERT_FAILURE = -299,  /* getConfirmedAlert, getPendingAlert: failure */
  QEL_SCAN_NONE = 0,         /* secondaryScan: neither pending nor potential patterns */
  QEL_SCAN_POTENTIAL = 10,   /* secondaryScan: potential patterns, none pending */
  QEL_SCAN_PENDING = 20      /* secondaryScan: pending patterns */
};

/* Result codes of the double functions. */
#define QEL_INVALID_VALUE (-1.0)   /* getPretty..., RSI Tolm and Dorn RSI getters: invalid handle */
#define QEL_FAILURE_VALUE (-2.0)   /* the same: failure, also a closed slot */
#define QEL_NO_ITEM (-99.0)        /* requestPatternItem: invalid handle, item outside, empty buffer */
#define QEL_ITEM_FAILURE (-299.0)  /* requestPatternItem: failure */
#define QEL_KRI_INVALID (-100.0)   /* getKRI, getKRIDot, getRawKRI: invalid handle */
#define QEL_KRI_FAILURE (-200.0)   /* getKRI, getKRIDot, getRawKRI: failure, also a closed slot */

/* Pattern lists, the first argument of requestPattern and requestPatternJSON. */
enum QELList {
  QEL_LIST_CONFIRMED = 100,
  QEL_LIST_PENDING = 200,
  QEL_LIST_POTENTIAL = 300
};

/* Pattern type codes (item QEL_ITEM_PATTERN; alert codes are +code bullish, -code bearish). */
enum QELPatternType {
  QEL_PAT_ABCD = 1,
  QEL_PAT_ABCD_EXT = 10, /* AB=CD extension; no switch hides it */
  QEL_PAT_BUTTERFLY = 2,
  QEL_PAT_CRAB = 3,
  QEL_PAT_DEEPCRAB = 33, /* twin of the Crab */
  QEL_PAT_GARTLEY = 4,
  QEL_PAT_GARTLEY886 = 44, /* twin of the Gartley */
  QEL_PAT_BAT = 5,
  QEL_PAT_ALTBAT = 6,
  QEL_PAT_SHARK = 7,
  QEL_PAT_FIVEO = 8
};

/* Directions: item QEL_ITEM_PTYPE of a pattern, and the PType items of its points. */
enum QELDirection {
  QEL_BULLISH = 1,  /* a pattern completing at a low; a point: a swing high */
  QEL_BEARISH = -1, /* a pattern completing at a high; a point: a swing low */
  QEL_NO_PATTERN = 0
};

/* Items of the flat form that requestPattern fills and requestPatternItem reads. Each point is
 * three items (bar, price, type) in the order A, B, C, D, E, F, X. */
enum QELItem {
  QEL_ITEM_ACTIVE = 0,
  QEL_ITEM_IS_POTENTIAL = 1,
  QEL_ITEM_PTYPE = 2, /* direction; 0 = empty buffer */
  QEL_ITEM_PATTERN = 3, /* type code */
  QEL_ITEM_STOP = 4,
  QEL_ITEM_T1 = 5,
  QEL_ITEM_T2 = 6,
  QEL_ITEM_TERMINAL = 7,
  QEL_ITEM_TERMINAL_BAR = 8,
  QEL_ITEM_ID = 9,
  QEL_ITEM_PSTART = 10,
  QEL_ITEM_PEND = 11,
  QEL_ITEM_A_PBAR = 12, QEL_ITEM_A_PVALUE = 13, QEL_ITEM_A_PTYPE = 14,
  QEL_ITEM_B_PBAR = 15, QEL_ITEM_B_PVALUE = 16, QEL_ITEM_B_PTYPE = 17,
  QEL_ITEM_C_PBAR = 18, QEL_ITEM_C_PVALUE = 19, QEL_ITEM_C_PTYPE = 20,
  QEL_ITEM_D_PBAR = 21, QEL_ITEM_D_PVALUE = 22, QEL_ITEM_D_PTYPE = 23,
  QEL_ITEM_E_PBAR = 24, QEL_ITEM_E_PVALUE = 25, QEL_ITEM_E_PTYPE = 26,
  QEL_ITEM_F_PBAR = 27, QEL_ITEM_F_PVALUE = 28, QEL_ITEM_F_PTYPE = 29,
  QEL_ITEM_X_PBAR = 30, QEL_ITEM_X_PVALUE = 31, QEL_ITEM_X_PTYPE = 32,
  QEL_ITEM_MINX = 33,
  QEL_ITEM_MAXX = 34,
  QEL_ITEM_MINY = 35,
  QEL_ITEM_MAXY = 36,
  QEL_ITEM_XA = 37,
  QEL_ITEM_AB = 38,
  QEL_ITEM_XA886 = 39,
  QEL_ITEM_XARATIO = 40,
  QEL_ITEM_XARATIO1 = 41,
  QEL_ITEM_BAXA = 42,
  QEL_ITEM_DAXA = 43,
  QEL_ITEM_ABCD = 44,
  QEL_ITEM_EDCD = 45,
  QEL_ITEM_CDBC = 46,
  QEL_ITEM_EBAB = 47,
  QEL_ITEM_BHASH = 48,
  QEL_ITEM_XABCD = 49,
  QEL_ITEM_XCDBC = 50,
  QEL_ITEM_POT_BC = 51,
  QEL_ITEM_POT_BC_VAL = 52,
  QEL_ITEM_POT_AB = 53,
  QEL_ITEM_POT_AB_VAL = 54,
  QEL_ITEM_POT_DAXA = 55,
  QEL_ITEM_POT_XA = 56,
  QEL_ITEM_COUNT = 57, /* also what requestPattern returns on success */
  QEL_POINT_ITEMS = 3, /* items per point: bar, price, type */
  QEL_POINT_PBAR = 0,
  QEL_POINT_PVALUE = 1,
  QEL_POINT_PTYPE = 2
};

/* Positions in the array of setBooleanParams (each switch on exactly when 1.0). */
enum QELSwitch {
  QEL_SWITCH_DO_BULLISH = 0,
  QEL_SWITCH_DO_BEARISH = 1,
  QEL_SWITCH_SHOW_POTENTIAL = 2,
  QEL_SWITCH_SHOW_PENDING = 3,
  QEL_SWITCH_SHOW_ABCD = 4,
  QEL_SWITCH_SHOW_BUTTERFLY = 5,
  QEL_SWITCH_SHOW_CRAB = 6,
  QEL_SWITCH_SHOW_GARTLEY = 7, /* Gartley and Gartley886 */
  QEL_SWITCH_SHOW_BAT = 8,
  QEL_SWITCH_SHOW_FIVE_O = 9,
  QEL_SWITCH_SHOW_SHARK = 10,
  QEL_SWITCH_HIDE_INSIDE = 11,
  QEL_SWITCH_STRICT_ABCD = 12,
  QEL_SWITCH_NONE_PAST_AC = 13, /* no close may cross the line A-C */
  QEL_SWITCH_NONE_PAST_BD = 14, /* no close may cross the line B-D */
  QEL_SWITCH_SHOW_DEEP_CRAB = 15,
  QEL_SWITCH_SHOW_ALT_BAT = 16,
  QEL_SWITCH_COUNT = 17
};

/* Positions in the array of setNonBooleanParams, with their limits. */
enum QELNumber {
  QEL_NUMBER_POTENTIAL_LOGIC = 0,    /* 1..3 */
  QEL_NUMBER_STRICT_ATRS = 1,        /* 0.1..20 */
  QEL_NUMBER_MIN_LEG_LENGTH = 2,     /* swapped with the maximum when larger */
  QEL_NUMBER_MAX_LEG_LENGTH = 3,
  QEL_NUMBER_POINTS_SHARED = 4,      /* 0..4 */
  QEL_NUMBER_MIN_PATTERN_LENGTH = 5, /* swapped with the maximum when larger */
  QEL_NUMBER_MAX_PATTERN_LENGTH = 6,
  QEL_NUMBER_COUNT = 7
};

/* The list of every export, with its result and argument types, is qelcore_exports.h beside
 * this header; the plug-in's binding, the program's function table and the export tests are
 * generated from it. */

/* ---- Pattern engines -------------------------------------------------------------------- */
/* QEL-PATTERN-ENGINE-EXPORTS */
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif
/*
 * Handles are int32 slot numbers >= 0. "Invalid" means negative or beyond the table; a closed
 * slot inside the table is not invalid: calls on it fail with the failure code.
 * A call that fails for want of memory changes nothing; made again, it gives what it would
 * have. The scans keep their bars, pivots and confirmed list, but leave the partial, pending
 * and potential lists unfinished until they are run again.
 * Prices are passed open, high, low, close.
 */

/* The largest price magnitude any add or update export stores. A bar with a price beyond it
 * is refused with -1, as a NaN or infinite one is: its differences and sums would overflow to
 * infinity and leave every later ATR, Kirrane and Dorn value NaN. */
#define QEL_MAX_PRICE 1e15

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
 * non-finite price or one beyond QEL_MAX_PRICE; nothing changes); -3 out of memory; -2 failure. */
QEL_API int32_t addQuote(int32_t index, double open, double high, double low, double close,
                         int32_t bar);
/* Replaces the newest bar (adds it when there is none). Returns 1; -1 invalid or bar not
 * stored (as addQuote); -3 out of memory; -2 failure. */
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
 * each change of the newest bar; a bar with a NaN or infinite price, or one beyond
 * QEL_MAX_PRICE, is refused with -1 and changes nothing. Out of memory fails a call with -2
 * and changes nothing either. The Kirrane getters answer -100.0 / -200.0 where the others use -1.0 / -2.0.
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

/* Feeds one new bar to a pattern engine as the chart study does: the pivot check for every bar
 * after the first (bar numbers count from 0), then the bar. Returns addQuote's code. After the
 * last bar of a history (or after each bar, as a live chart), primaryScan and secondaryScan. */
static inline int32_t qelFeedBar(int32_t index, double open, double high, double low, double close,
                                 int32_t bar) {
  if (bar > 0) checkForPivot(index); /* QEL_INVALID only says that no pivot was found */
  return addQuote(index, open, high, low, close, bar);
}

#ifdef __cplusplus
}
#endif

#endif /* QELCORE_H */
