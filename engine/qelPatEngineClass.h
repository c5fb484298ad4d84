#pragma once
// A pattern engine: its quote and pivot stores, its rule set, its settings record and the four
// pattern lists, with the scans that build partial, confirmed, pending and potential patterns.
// The rule set calls back into the engine through the services it declares
// (rules/qelEngineServices.h: storing, list operations, duplicate tests, pivot and bar queries),
// which the engine implements; every lock is recursive.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rules/qelEngineServices.h"
#include "engine/qelInterfaces.h"
#include "engine/qelPartialList.h"
#include "engine/qelPivotsClass.h"
#include "engine/qelQuotesClass.h"
#include "engine/qelRecursiveLock.h"

class QELPatternsCL;

class QELEngineCL final : public QELEngineServices {
 public:
  QELEngineCL();
  ~QELEngineCL();
  QELEngineCL(const QELEngineCL&) = delete;
  QELEngineCL& operator=(const QELEngineCL&) = delete;

  // ---- The parts, for the exports, the library's tests and tools; callers hold lock() while
  // they use them. The lists may be changed through getPatternList.
  qel::RecursiveLock& lock() const { return critX; }
  QELQuotesCL& quotes() { return quote; }
  const QELQuotesCL& quotes() const { return quote; }
  QELPivotsCL& pivots() { return pivot; }
  const QELPivotsCL& pivots() const { return pivot; }
  QELPatternsCL& rules() { return *pattern; }
  QELEngineRecord& record() { return data; }
  const QELEngineRecord& record() const { return data; }
  const QELPartialList& partialPatterns() const { return aPartialPatterns; }
  const TQELPatterns& confirmedPatterns() const { return aPatterns; }
  const TQELPatterns& pendingPatterns() const { return aPendingPatterns; }
  const TQELPatterns& potentialPatterns() const { return aPotentialPatterns; }
  const TArrDouble& drawn() const { return aDrawn; }

  // ---- Bar intake and counters.
  // Prices in open, high, low, close order; a bar with a non-finite price is refused.
  bool addQuote(double open, double high, double low, double close, int32_t bar);
  bool updateQuote(double open, double high, double low, double close, int32_t bar);
  bool refreshQuote(double open, double high, double low, double close, int32_t bar);
  bool checkForPivot(int32_t which, int32_t strength, int32_t offset, int32_t bars);
  int32_t getPivStren() const;
  bool setCurrentBar(int32_t bar);
  int32_t getQuoteCount() const;
  int32_t getPivotCount() const;
  int32_t getPartialPatternCount() const;
  int32_t getConfirmedPatternCount() const;
  int32_t getPendingPatternCount() const;
  int32_t getPotentialPatternCount() const;
  int32_t getStoreCount() const;
  int32_t getConfirmedAlert() const;
  int32_t getPendingAlert() const;
  // The alert, cleared: each alert is reported once.
  int32_t takeConfirmedAlert();
  int32_t takePendingAlert();
  double getATR(int32_t bar) const;

  // The two scans as the exports run them.
  int32_t primaryScan();    // number of confirmed patterns
  int32_t secondaryScan();  // 20 pending, 10 potential, 0 none, -1 not run

  // ---- Ratio tables.
  void initializeReciprocals();
  void initializeMWRatios();

  // ---- Settings.
  void setDefaults();
  void setBoolParams(const TArrBoolean& params);
  // False when an element cannot be converted; the elements before it stay applied.
  bool setNonBoolParams(const TArrDouble& params);
  void assignValues(bool a, bool b);

  // ---- Building-block scan and list operations.
  void resetEngine();
  void resetPartialPending();
  void scanForBuildingBlocks();
  QELPattern createPartialPatternObject(double bcab, int32_t dir, int32_t a, int32_t b, int32_t c);
  void addPartial(QELPattern g);
  void addPartialPush(QELPattern g);
  void addPotential(QELPattern g);
  void addPending(QELPattern g);
  void addPattern(QELPattern g);
  void addDrawn(double v);

  // ---- Confirmed scan and pattern store.
  void scanForConfirmed(bool bonce);
  bool storePattern(QELPivot a, QELPivot b, QELPivot c, QELPivot d, int32_t id, int32_t PType,
                    bool isExt);
  bool isADuplicate(const QELPattern& g, int32_t pattern);
  bool isADuplicateShark(const QELPattern& g, int32_t pattern);
  bool checkPendingSharedLegs(const QELPattern& h);
  int32_t getSharedLegs(const QELPattern& a, const QELPattern& b) const;
  int32_t getPatternOffset(const QELPattern& g);
  bool isInPatterns(int32_t id);
  bool isInPending(int32_t id) const;
  bool isActive(QELPattern& g);
  bool isSame(const QELPattern& a, const QELPattern& b) const;
  void hideAndAdjust();
  int32_t checkConfirmedAlert();

  // ---- Pending and potential scan on the forming bar.
  bool initiatePendingPotentialScan();
  void scanForPendingPotential(double hiprice, double loprice);
  bool checkForFit(const QELPattern& g, const QELPivot& p, int32_t bar, bool ext);
  bool createBestObject(const QELPattern& g, TQELBests& best, double price, int32_t idx,
                        int32_t bar);
  bool buildPotential(const TQELBests& best);
  void buildPendingBull(double price, int32_t bar, const QELPattern& p);
  void buildPendingBear(double price, int32_t bar, const QELPattern& p);
  bool pendingCheckShark(double loprice, double hiprice);
  bool pendingCheck50(double loprice, double hiprice);
  // The provisional D of the forming bar: its extreme, or the bar before's when that goes further.
  QELPivot formingCandidate(int32_t kind, double price);
  // The forming bar's low and high candidates, their strengths measured.
  void formingPivots(double loprice, double hiprice, QELPivot& low, QELPivot& high);

  // ---- Retrieval.
  // The list of a selector (100, 200, 300); nullptr for any other.
  TQELPatterns* getPatternList(int32_t pattype);
  const TQELPatterns* getPatternList(int32_t pattype) const;
  bool getPatternData(int32_t pattype, int32_t idx, TPatternDef& patdata) const;
  bool getPatternRecord(int32_t pattype, int32_t idx, QELPattern& out) const;
  double getPrintRatio(int32_t which, double bcab, double cdbc) const;
  double getSharkPrintRatio(int32_t which, double dedc, double deda, double baxa) const;

  // For tests: with it on, every scan and every question about the confirmed list runs in its
  // plain form over the whole lists, nothing is carried from one scan to the next, and the
  // pivots' range queries read every pivot; the faster forms must agree with it bit for bit.
  void setFullRebuild(bool on);
  bool fullRebuild() const { return fullRebuild_; }

 private:
  friend class QELEngineServices;  // its functions are the engine's own, seen from the rules

  QELQuotesCL quote;
  QELPivotsCL pivot;
  std::unique_ptr<QELPatternsCL> pattern;
  TArrDouble aDrawn;
  QELEngineRecord data;
  mutable qel::RecursiveLock critX;
  QELPartialList aPartialPatterns;  // newest first
  TQELPatterns aPotentialPatterns;  // newest first
  TQELPatterns aPendingPatterns;    // newest first
  TQELPatterns aPatterns;           // confirmed, newest insertion first
  int32_t iStoreCount = 0;
  int32_t iConfirmedPatAlert = 0;
  int32_t iPendingPatAlert = 0;

  bool fullRebuild_ = false;

  // The confirmed patterns by the bars of their points, by their span and by identifier and
  // type, kept up to date by addPattern. Code outside the scans may edit aPatterns, so at the
  // first question of a scan the keys it was made from are checked against the list, and it is
  // made again if they differ. A pattern is named by its ordinal, its place counted from the
  // oldest, which insertion at the front keeps fixed.
  struct PatternIndex {
    using Key = std::pair<int64_t, int32_t>;  // (key, ordinal)
    std::vector<Key> byBar, bySpan, byIdType;  // sorted when built
    std::vector<Key> newBar, newSpan, newIdType;  // added since, in insertion order
    std::vector<int32_t> keys;  // per ordinal, the fields the tables are made from
    // Where each bar's entries begin in byBar (one past the last bar: the end); empty when
    // the bars lie too far apart for a table.
    std::vector<uint32_t> barFirst;
    void tableBars();
    template <class F>
    void eachOnBar(int64_t bar, F&& f) const;
    bool holdsId(int32_t id) const;  // a pattern with this identifier, of any type
    size_t count = 0;
    bool built = false;
    void clear();
    void add(const QELPattern& p, int32_t ordinal);
    void sort();
    // Whether the tables still describe `list` (newest first); the added keys are sorted in.
    bool holds(const TQELPatterns& list);
    // Calls f(ordinal) for every pattern with `key` in the given table (possibly repeated).
    template <class F>
    static void each(const std::vector<Key>& sorted, const std::vector<Key>& added, int64_t key,
                     F&& f);
  };
  PatternIndex index_;
  void scanFailed();  // drops what a failed scan may have left half updated
  bool scanning_ = false;
  bool indexChecked_ = false;  // the index was checked against the list in this scan
  std::vector<int32_t> candidates_;
  // The index when a scan may use it, else nullptr (plain loops).
  PatternIndex* patternIndex();
  // Ordinals of the patterns with a point on one of g's point bars, or with g's span; sorted,
  // without repeats, in candidates_.
  void overlapping(const QELPattern& g, bool withSpan);
  // getPatternOffset through the index.
  int32_t offsetIndexed(const QELPattern& g);
  void hideAndAdjustPlain();
  template <class Each>
  void hidingPassOne(Each&& each);
  template <bool Inside, class Each>
  void hidingPairPass(Each&& each);
  template <class Pred>
  bool anyDuplicate(const QELPattern& g, Pred&& duplicate);
  // Index use starts and ends with each scan.
  void beginScan();
  void endScan();
  // Whether the pivots are in bar order and each at its own place; worked out once per scan.
  void pivotOrder(bool& barOrder, bool& places);
  size_t orderFor_ = SIZE_MAX;
  bool barOrder_ = false, ownPlaces_ = false;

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
  std::vector<std::vector<Attempt>> attempts_;  // by D's place in the pivot list
  int32_t attemptPivot_ = -1;                   // the pivot whose attempts are being made
  size_t attemptNext_ = 0;                      // where its next attempt is expected
  size_t attemptsPruned_ = 0;                   // attempts before this pivot were dropped
  // The confirmed scan's working lists, kept between scans so that their room is not taken
  // from the system again on every scan.
  struct Track {
    int64_t deadFrom = INT64_MAX;  // pivot place from which no completion can pass the range test
    int64_t lastBar = INT64_MAX;   // no completion on a pivot after this bar
    int64_t closeBar = 0;          // the window closes for a pivot after this bar
  };
  std::vector<Track> track_;
  std::vector<std::pair<int64_t, uint32_t>> waiting_;
  uint32_t scanNo_ = 0;
  std::vector<Hull> changedBefore_, changedNow_;  // confirmed patterns added, shown or hidden
  int64_t changedLo_ = INT64_MAX;                 // lowest bar of both
  std::vector<double> carriedSettings_;
  uint64_t carriedList_ = 0;
  bool carriedValid_ = false;
  bool carry_ = false;        // this primary scan may reuse attempts
  bool offsetById_ = false;   // getPatternOffset found a pattern by identifier only
  static Hull hullOf(const QELPattern& p);
  uint64_t listPrint() const;
  std::vector<double> settingsPrint() const;
  void beginCarry();
  void endCarry();
  void noteChange(const QELPattern& p);
  // The building-block scan carried over: the last scan's partials and those of the new pivots.
  size_t bbCount_ = 0;   // partials the last building-block scan made
  size_t bbPivots_ = 0;  // pivots it saw
  bool bbValid_ = false;
  bool reuseBuildingBlocks();

  // The confirmed scan carried over. Over the oldest pivots it does the same every scan: it
  // closes the same windows, makes the same extensions and the same refused attempts, so that
  // only the identifiers move, all by the number of new partials. Up to the first pivot where
  // anything could differ, its effects are taken from the last scan and only the rest is run.
  std::vector<int32_t> closedAt_;  // per partial: the pivot that closed its window (INT32_MAX)
  std::vector<int32_t> extRel_;    // per extension: its identifier less the partial count
  std::vector<int32_t> eventsAt_, callsAt_, extAt_;  // per pivot: identifiers, stores, extensions
  size_t firstAgain_ = SIZE_MAX;   // first pivot with an attempt that must be worked out again
  size_t lastFirstNew_ = 0;        // the first pivot that was new in the last scan
  size_t frozen_ = 0;              // pivots of this scan whose effects are the last scan's
  bool tracking_ = false;          // the per-pivot effects of this scan are being kept
  bool frozenValid_ = false;
  size_t frozenPivots();
  // Partials the last primary scan completed and the secondary scans since marked, so that
  // only they, the reopened ones and the newest need making fresh again.
  std::vector<size_t> touched_;
  bool touchedValid_ = false;
  // The partials whose windows are open after the last primary scan (the only ones a secondary
  // scan can use), oldest last.
  std::vector<uint32_t> open_;
  size_t openFor_ = SIZE_MAX;  // the partial count the list is for
  void buildingBlocksOf(size_t a, size_t minC, bool barOrder, bool places,
                        TQELPatterns& accepted);
  // checkABCDPattern / checkABCDPatternExt of the confirmed scan, carried where it can be.
  bool completion(const QELPartialList::Rec& r, int32_t id, const QELPivot& v, bool ext,
                  bool orderly);

  void buildPending(double price, int32_t bar, const QELPattern& p, int32_t dtype, int32_t sign);
  bool pendingFromRule(const QELPattern& g, int32_t sign);
};

// The flat 57-double form and the JSON text of a pattern.
void qelPatternToFlat(const QELPattern& g, TPatternDef& out);
std::u16string qelPatternToJSON(const QELPattern& g);
// A double in the JSON number form: at most 15 significant digits, shortest form.
std::string qelJSONNumber(double v);

namespace qel {
// The engine in a handle's slot (nullptr for an invalid handle or an empty slot); for the
// library's own tests and tools. Callers hold the engine family lock while they use it.
QELEngineCL* engineAt(int32_t handle);
}  // namespace qel
