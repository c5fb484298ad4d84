#pragma once
// A pattern engine: its quote and pivot stores, its rule set, its settings record and the four
// pattern lists, with the scans that build partial, confirmed, pending and potential patterns.
// The rule set asks the engine through the services it declares (rules/qelEngineServices.h:
// duplicate tests, pivot and bar queries), which the engine implements, and returns verdicts
// that the engine stores; every lock is recursive.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rules/qelEngineServices.h"
#include "model/qelRecords.h"
#include "engine/qelPartialList.h"
#include "engine/qelPatternIndex.h"
#include "engine/qelPivotsClass.h"
#include "engine/qelQuotesClass.h"
#include "engine/qelScanCarry.h"
#include "model/qelRecursiveLock.h"

class QELPatternsCL;

class QELEngineCL final : public QELEngineServices, private QELScanCarry {
 public:
  QELEngineCL();
  ~QELEngineCL();
  QELEngineCL(const QELEngineCL&) = delete;
  QELEngineCL& operator=(const QELEngineCL&) = delete;

  // The public surface is what the exports, the plug-in's tests and the library's tests need;
  // the steps of the scans are private.
  // ---- The parts, for the exports, the library's tests and tools; callers hold lock() while
  // they use them. The lists may be changed through getPatternList, asked for again for every
  // change.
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

  // ---- Settings.
  void setBoolParams(const TArrBoolean& params);
  // False when an element cannot be converted; the elements before it stay applied.
  bool setNonBoolParams(const TArrDouble& params);

  // ---- Building-block scan and list operations.
  void resetEngine();
  void scanForBuildingBlocks();
  QELPattern createPartialPatternObject(double bcab, int32_t dir, int32_t a, int32_t b, int32_t c);
  void addPartial(QELPattern g);
  void addPartialPush(QELPattern g);
  void addPattern(QELPattern g);
  // What a rule found, stored: a completed AB=CD (or extension) through storePattern, counted;
  // a potential pattern with its identifier times 1000, in the drawn and potential lists.
  bool storeCompletion(const QELPivot& a, const QELPivot& b, const QELPivot& c, const QELPivot& d,
                       int32_t id, bool ext);
  void listPotential(QELPattern g);

  // ---- Confirmed scan and pattern store.
  void scanForConfirmed(bool bonce);
  bool storePattern(QELPivot a, QELPivot b, QELPivot c, QELPivot d, int32_t id, int32_t PType,
                    bool isExt);
  bool isADuplicate(const QELPattern& g, int32_t pattern);
  bool checkPendingSharedLegs(const QELPattern& h);
  int32_t getSharedLegs(const QELPattern& a, const QELPattern& b) const;
  int32_t getPatternOffset(const QELPattern& g);
  bool isInPatterns(int32_t id);
  void hideAndAdjust();
  int32_t checkConfirmedAlert();


  // ---- Pending and potential scan on the forming bar.
  bool createBestObject(const QELPattern& g, TQELBests& best, double price, int32_t idx,
                        int32_t bar);
  // The provisional D of the forming bar: its extreme, or the bar before's when that goes further.
  QELPivot formingCandidate(int32_t kind, double price);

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

  // For the benchmarks: how much the scans have looked at since the engine was made.
  struct ScanCounts {
    uint64_t visits = 0;    // partials visited by a pivot in the confirmed scan
    uint64_t attempts = 0;  // completions worked out by the rules (not carried)
  };
  const ScanCounts& scanCounts() const { return counts_; }

 private:
  friend class QELEngineServices;  // its functions are the engine's own, seen from the rules

  bool fullRebuild() const { return fullRebuild_; }
  // storeCompletion for the scan, which holds the lock.
  bool storeCompletionHeld(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                           const QELPivot& d, int32_t id, bool ext);
  void initializeReciprocals();
  void initializeMWRatios();
  void setDefaults();
  void resetPartialPending();
  void addPotential(QELPattern g);
  void addPending(QELPattern g);
  void addDrawn(double v);
  bool isADuplicateShark(const QELPattern& g, int32_t pattern);
  bool isInPending(int32_t id) const;
  bool isActive(QELPattern& g);
  bool isSame(const QELPattern& a, const QELPattern& b) const;
  // The pending and potential scan on the forming bar, in its steps.
  bool initiatePendingPotentialScan();
  void scanForPendingPotential(double hiprice, double loprice);
  bool checkForFit(const QELPattern& g, const QELPivot& p, int32_t bar, bool ext);
  bool buildPotential(const TQELBests& best);
  void buildPendingBull(double price, int32_t bar, const QELPattern& p);
  void buildPendingBear(double price, int32_t bar, const QELPattern& p);
  bool pendingCheckShark(double loprice, double hiprice);
  bool pendingCheck50(double loprice, double hiprice);
  // The forming bar's low and high candidates, their strengths measured.
  void formingPivots(double loprice, double hiprice, QELPivot& low, QELPivot& high);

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
  ScanCounts counts_;

  // The confirmed patterns by their bars, span and identifier (engine/qelPatternIndex.h).
  QELPatternIndex index_;
  void scanFailed();  // drops what a failed scan may have left half updated
  bool scanning_ = false;
  bool indexChecked_ = false;  // the index was checked against the list in this scan
  // No list was handed out to be changed since the index was last checked against the list:
  // only addPattern has changed it, and the index followed.
  bool indexTrusted_ = false;
  std::vector<int32_t> candidates_;
  // The index when a scan may use it, else nullptr (plain loops).
  QELPatternIndex* patternIndex();
  // Ordinals of the patterns with a point on one of g's point bars, or with g's span; sorted,
  // without repeats, in candidates_.
  void overlapping(const QELPattern& g, bool withSpan);
  // The list positions (of a list of n) at or after `from` of the patterns sharing a point bar
  // with g, ascending, in `near`.
  void sharingFrom(const QELPattern& g, size_t n, size_t from, std::vector<size_t>& near);
  // getPatternOffset through the index.
  int32_t offsetIndexed(const QELPattern& g);
  void hideAndAdjustPlain();
  // The passes after a carried primary scan that added m patterns (hidden state carried).
  void hideAndAdjustNew(size_t m);
  template <class Steps, class Each>
  void hidingPassOne(Steps&& steps, Each&& each);
  template <bool Inside, class Steps, class Each>
  void hidingPairPass(Steps&& steps, Each&& each);
  template <class Pred>
  bool anyDuplicate(const QELPattern& g, Pred&& duplicate);
  // Index use starts and ends with each scan.
  void beginScan();
  void endScan();
  // Whether the pivots are in bar order and each at its own place; worked out once per scan.
  void pivotOrder(bool& barOrder, bool& places);
  size_t orderFor_ = SIZE_MAX;
  size_t orderSeen_ = 0;  // pivots barOrder_ and ownPlaces_ describe
  bool barOrder_ = false, ownPlaces_ = false;

  // ---- The carried state (engine/qelScanCarry.h, inherited) and the code that reuses it.
  std::vector<double> settingsPrint() const;
  void beginCarry();
  void endCarry();
  void noteChange(const QELPattern& p);
  // The building-block scan carried over: the last scan's partials and those of the new pivots.
  bool reuseBuildingBlocks();
  // The first pivot whose visits may differ from the last scan's (0 when nothing is carried).
  size_t frozenPivots();
  void buildingBlocksOf(size_t a, size_t minC, bool barOrder, bool places,
                        TQELPatterns& accepted);
  // checkABCDPattern / checkABCDPatternExt of the confirmed scan, carried where it can be.
  bool completion(const QELPartialList::Rec& r, int32_t id, const QELPivot& v, bool ext,
                  bool orderly);

  void buildPending(double price, int32_t bar, const QELPattern& p, int32_t dtype, int32_t sign);
  bool pendingFromRule(const QELPattern& g, int32_t sign);
};

// The flat form (QEL_ITEM_COUNT doubles) and the JSON text of a pattern.
void qelPatternToFlat(const QELPattern& g, TPatternDef& out);
std::u16string qelPatternToJSON(const QELPattern& g);
// A double in the JSON number form: at most 15 significant digits, shortest form.
std::string qelJSONNumber(double v);

namespace qel {
// Pending and potential patterns carry their partial's identifier times 1000; kept free of
// signed overflow.
inline int32_t times1000(int32_t id) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(id) * 1000));
}

// The engine in a handle's slot (nullptr for an invalid handle or an empty slot); for the
// library's own tests and tools. Callers hold the engine family lock while they use it.
QELEngineCL* engineAt(int32_t handle);
}  // namespace qel
