#pragma once
// What the primary scan carries from one run to the next, so that a new bar costs only the work
// the new pivots and the patterns near them can change. The engine holds this state (it derives
// from QELScanCarry privately); the code that reuses it is in engine/qelScanCarry.cpp, beside
// the plain scans it must agree with bit for bit (engine/qelPatEngineConfirmed.cpp).
//
// What the rules may read, for the carry to hold:
// - a partial's acceptance (checkForPartialPattern and the range tests of the building-block
//   scan) reads only its own pivots A, B, C, the pivots between them and their measured strengths;
// - a completion attempt (checkABCDPattern / checkABCDPatternExt and the store behind them) reads
//   the partial's A, B, C, the candidate D, pivots and bars from A up to A plus a maximum pattern
//   length (its farthest E or F), the settings record, and of the confirmed list only patterns
//   near its own bars: shared points, equal spans, and an identifier match (getPatternOffset);
// - the hiding passes judge a pattern by its own fields, its anchor's stored strength and the
//   ATR at its D (a closed bar), and a pair by their fields alone; they only ever hide, and
//   nothing shows a hidden pattern again (hideAndAdjustNew relies on both);
// - nothing reads the forming bar or the pending and potential lists.
// A rule that reads more (another pivot, a wider stretch of bars, the whole confirmed list) must
// widen the tests below or switch the carry off, else only the traces would notice.
//
// What invalidates the carry (everything is made again from nothing):
// - any setting of the record changed (settingsPrint), NaN included;
// - the confirmed list handed out to be changed (the non-const getPatternList); code that
//   changes a list asks for it again for every change, between scans;
// - pivots out of bar order or not at their own places (PX its place in the list); pivots are
//   only ever appended (the pivots' range tables assume it too);
// - the full-rebuild switch, which also clears the pattern index and the pivots' range tables.
// What invalidates one attempt only (it is worked out again):
// - it stored, completed, or found a pattern by identifier alone (`again`);
// - a strength in the partial's copies of A, B, C changed, or it was not made in the last scan;
// - a pivot found since lies within its reach;
// - a confirmed pattern added, shown or hidden since lies within a maximum pattern length of
//   its bars (changedBefore_, changedNow_).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/qelRecords.h"

struct QELScanCarry {
  // ---- Completion attempts carried from one primary scan to the next.
  // Every primary scan tries the same completions of the older partials again. An attempt that
  // the store refused without touching the confirmed list gives the same answer while nothing
  // it reads has changed: the pivots and bars it reads are closed, and it reads the confirmed
  // list only near its own bars (shared points, spans). Such an attempt is not worked out again;
  // its effect on the counters is replayed instead.
  // Attempts are kept per D pivot, in the order the scan makes them, which is the same in every
  // scan: the partials visited at an old pivot and their order do not change.
  struct Attempt {
    int32_t a = 0, b = 0, c = 0, ext = 0;  // the partial's pivots and kind
    uint32_t lastScan = 0;
    int32_t pivots = 0;     // pivots held when it was worked out
    int32_t stren[3] = {};  // strengths in the partial's copies of A, B, C
    int32_t calls = 0;      // store calls it made
    int32_t consumed = 0;   // identifiers it consumed
    bool again = true;      // stored, completed or found a pattern by identifier: work it out
    bool untried = false;   // refused before the store
  };
  struct Hull {
    int64_t lo, hi;
  };
  std::vector<std::vector<Attempt>> attempts_;  // by D's place in the pivot list less attemptsFrom_
  size_t attemptsFrom_ = 0;                     // the first pivot with records
  int32_t attemptPivot_ = -1;                   // the pivot whose attempts are being made
  size_t attemptNext_ = 0;                      // where its next attempt is expected
  size_t attemptsPruned_ = 0;                   // attempts before this pivot were dropped
  // The confirmed scan's working lists, kept between scans so that their room is not taken
  // from the system again on every scan.
  // Places and bars fit 32 bits: pivot places are below the pivot count, bars are pivots' bars
  // and the partials' window ends.
  struct Track {
    int32_t deadFrom = INT32_MAX;  // pivot place from which no completion can pass the range test
    int32_t lastBar = INT32_MAX;   // no completion on a pivot after this bar
    int32_t closeBar = 0;          // the window closes for a pivot after this bar
  };
  std::vector<Track> track_;
  std::vector<std::pair<int32_t, uint32_t>> waiting_;
  uint32_t scanNo_ = 0;
  std::vector<Hull> changedBefore_, changedNow_;  // confirmed patterns added, shown or hidden
  int64_t changedLo_ = INT64_MAX;                 // lowest bar of both
  std::vector<double> carriedSettings_;
  bool carriedValid_ = false;
  bool carry_ = false;        // this primary scan may reuse attempts
  bool offsetById_ = false;   // getPatternOffset found a pattern by identifier only
  static Hull hullOf(const QELPattern& p);

  // ---- The hiding passes carried over: the confirmed list as the last primary scan's passes
  // left it, with this many patterns, under the same settings (hideAndAdjustNew).
  size_t hiddenFor_ = 0;
  bool hiddenValid_ = false;

  // ---- The building-block scan carried over: the last scan's partials and those of the new
  // pivots.
  size_t bbCount_ = 0;   // partials the last building-block scan made
  size_t bbPivots_ = 0;  // pivots it saw
  bool bbValid_ = false;

  // ---- The confirmed scan carried over. Over the oldest pivots it does the same every scan: it
  // closes the same windows, makes the same extensions and the same refused attempts, so that
  // only the identifiers move, all by the number of new partials. Up to the first pivot where
  // anything could differ, its effects are taken from the last scan and only the rest is run.
  std::vector<int32_t> closedAt_;  // per partial: the pivot that closed its window (INT32_MAX)
  std::vector<int32_t> extRel_;    // per extension: its identifier less the partial count
  std::vector<uint32_t> oddExt_;   // extensions whose identifier is not that (completed)
  // Per pivot place, the sums over the pivots before it (one more entry than pivots) of the
  // identifiers consumed, the store calls made and the extensions made, as the last tracked
  // scan left them; modulo 2^32, as the counters they go into.
  struct Sums {
    uint32_t events = 0, calls = 0, ext = 0;
  };
  std::vector<Sums> sumsAt_;
  size_t firstAgain_ = SIZE_MAX;   // first pivot with an attempt that must be worked out again
  size_t lastFirstNew_ = 0;        // the first pivot that was new in the last scan
  size_t frozen_ = 0;              // pivots of this scan whose effects are the last scan's
  bool tracking_ = false;          // the per-pivot effects of this scan are being kept
  bool frozenValid_ = false;
  // Partials the last primary scan completed and the secondary scans since marked, so that
  // only they, the reopened ones and the newest need making fresh again.
  std::vector<size_t> touched_;
  bool touchedValid_ = false;
  // The partials whose windows are open after the last primary scan (the only ones a secondary
  // scan can use), oldest last.
  std::vector<uint32_t> open_;
  size_t openFor_ = SIZE_MAX;  // the partial count the list is for
  // The windows the last primary scan closed, (pivot place, partial), in pivot order: every
  // closing at a pivot from closedLogFrom_ on (SIZE_MAX: none logged). A carried scan reopens
  // the ones from its first pivot run again without looking at every partial.
  std::vector<std::pair<int32_t, uint32_t>> closedLog_;
  size_t closedLogFrom_ = SIZE_MAX;
  std::vector<uint32_t> reopened_;
  // At the start of a carried scan (openNowValid_), every partial whose window is open, in
  // place order, and the partial count after which the scan's own extensions begin.
  std::vector<uint32_t> openNow_;
  size_t openNowEnd_ = 0;
  bool openNowValid_ = false;
};
