// Engine construction, bar intake, counters, settings and the list operations.
#include "engine/qelPatEngineClass.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "rules/qelPatternsClass.h"
#include "model/qelRounding.h"
#include "model/qelSettings.h"
#include "qelcore.h"  // QEL_MAX_PRICE

using Lock = std::lock_guard<qel::RecursiveLock>;

// The rule set exists before the body runs and gets its back pointer first, as the two initialize
// calls go through it. The lock is recursive, so those calls and setDefaults can take it again.
QELEngineCL::QELEngineCL() : pattern(std::make_unique<QELPatternsCL>()) {
  Lock lock(critX);
  pattern->parent = this;
  data.quotes = quote.quotesArray();
  data.pivots = pivot.pivotsArray();
  initializeReciprocals();
  initializeMWRatios();
  setDefaults();
}

QELEngineCL::~QELEngineCL() {
  // The back pointer is cleared first, so the rule set is destroyed without a way back into an
  // engine that is itself going away.
  if (pattern) pattern->parent = nullptr;
  pattern.reset();
  data.quotes = nullptr;
  data.pivots = nullptr;
}

namespace {
// Also false for NaN: every comparison with it is false.
bool finitePrices(double open, double high, double low, double close) {
  // The limit refuses infinities and also finite prices whose size is above QEL_MAX_PRICE;
  // negative prices within it pass.
  return std::fabs(open) <= QEL_MAX_PRICE && std::fabs(high) <= QEL_MAX_PRICE &&
         std::fabs(low) <= QEL_MAX_PRICE && std::fabs(close) <= QEL_MAX_PRICE;
}
}  // namespace

// A non-finite price would poison the running ATR for the life of the engine.
bool QELEngineCL::addQuote(double open, double high, double low, double close, int32_t bar) {
  Lock lock(critX);
  if (!finitePrices(open, high, low, close)) return false;
  // The store takes high and low before open and close. All four are doubles, so a mixed-up order
  // would still compile.
  return quote.addQuote(high, low, open, close, bar, 0.0);
}

bool QELEngineCL::updateQuote(double open, double high, double low, double close, int32_t bar) {
  Lock lock(critX);
  if (!finitePrices(open, high, low, close)) return false;
  return quote.updateQuote(high, low, open, close, bar, 0.0);
}

bool QELEngineCL::checkForPivot(int32_t which, int32_t strength, int32_t offset, int32_t bars) {
  Lock lock(critX);
  return pivot.checkForPivot(which, strength, offset, bars, data);
}

int32_t QELEngineCL::getPivStren() const {
  Lock lock(critX);
  return data.cPivStrength;
}

bool QELEngineCL::setCurrentBar(int32_t bar) {
  Lock lock(critX);
  data.curBar = bar;
  return true;
}

namespace {
int32_t len32(const TQELPatterns& v) { return static_cast<int32_t>(v.size()); }
}  // namespace

int32_t QELEngineCL::getQuoteCount() const {
  Lock lock(critX);
  return quote.getLen();
}
int32_t QELEngineCL::getPivotCount() const {
  Lock lock(critX);
  return pivot.getLen();
}
int32_t QELEngineCL::getPartialPatternCount() const {
  Lock lock(critX);
  return static_cast<int32_t>(aPartialPatterns.size());
}
int32_t QELEngineCL::getConfirmedPatternCount() const {
  Lock lock(critX);
  return len32(aPatterns);
}
int32_t QELEngineCL::getPendingPatternCount() const {
  Lock lock(critX);
  return len32(aPendingPatterns);
}
int32_t QELEngineCL::getPotentialPatternCount() const {
  Lock lock(critX);
  return len32(aPotentialPatterns);
}
int32_t QELEngineCL::getStoreCount() const {
  Lock lock(critX);
  return iStoreCount;
}
int32_t QELEngineCL::getConfirmedAlert() const {
  Lock lock(critX);
  return iConfirmedPatAlert;
}
int32_t QELEngineCL::getPendingAlert() const {
  Lock lock(critX);
  return iPendingPatAlert;
}
int32_t QELEngineCL::takeConfirmedAlert() {
  Lock lock(critX);
  // Read and cleared under one lock, so an alert raised by another thread cannot fall between the
  // two and be lost.
  return std::exchange(iConfirmedPatAlert, 0);
}
int32_t QELEngineCL::takePendingAlert() {
  Lock lock(critX);
  return std::exchange(iPendingPatAlert, 0);
}

double QELEngineCL::getATR(int32_t bar) const {
  Lock lock(critX);
  return quote.getATR(bar);
}

namespace {
// A scan reaches the rules and both stores only through their engine. Holding their locks for
// the whole scan, in the order the calls take them (engine, rules, pivots, quotes), makes each
// of the many inner calls a re-entry.
struct ScanLocks {
  // Members are constructed in the order declared here, whatever the initializer list says, so
  // this line fixes the locking order. They are released in reverse.
  Lock engine, rules, pivots, quotes;
  explicit ScanLocks(QELEngineCL& e)
      : engine(e.lock()), rules(e.rules().critX), pivots(e.pivots().critX),
        quotes(e.quotes().storeLock()) {}
};
}  // namespace

// Takes over the last scan's partials through reuseBuildingBlocks, or rebuilds them, then looks
// for confirmed patterns, runs the hiding passes and checks the alert. The closing part records
// what the next scan may carry over. The result is the length of the whole confirmed list, not the
// number added by this scan.
int32_t QELEngineCL::primaryScan() {
  ScanLocks locks(*this);
  // What a scan cut short by out of memory must give back, so that the engine is as it was:
  // the patterns it stored (at the front of the list) and the flags the hiding passes set.
  // Taken before anything changes; a failure here changes nothing.
  std::vector<uint8_t> flags(aPatterns.size());
  for (size_t i = 0; i < flags.size(); ++i)
    flags[i] = static_cast<uint8_t>((aPatterns[i].Active ? 1 : 0) | (aPatterns[i].Drawn ? 2 : 0));
  // The destructor runs on every way out of the scan. The object is declared after the locks and
  // flags, so it goes before them and the state is put back while the locks are still held.
  struct Scope {
    QELEngineCL& e;
    std::vector<uint8_t>& flags;
    const int32_t stores = e.iStoreCount, confirmedAlert = e.iConfirmedPatAlert,
                  pendingAlert = e.iPendingPatAlert, id = e.data.nID;
    // Exceptions already in flight on entry are counted, so a scan run during another unwinding is
    // not taken for a failed one.
    const int failing = std::uncaught_exceptions();
    ~Scope() {
      const bool failed = std::uncaught_exceptions() > failing;
      e.pivot.endMeasureJournal(failed);
      if (failed) {
        // addPattern inserts at the front, so new patterns are removed there: 12 now against 10 at
        // the start erases 2, and the old ones line up with their flags again. The min keeps the
        // unsigned difference from wrapping if the list is shorter than before.
        const size_t added = e.aPatterns.size() - std::min(e.aPatterns.size(), flags.size());
        e.aPatterns.erase(e.aPatterns.begin(), e.aPatterns.begin() + static_cast<ptrdiff_t>(added));
        for (size_t i = 0; i < flags.size() && i < e.aPatterns.size(); ++i) {
          e.aPatterns[i].Active = (flags[i] & 1) != 0;
          e.aPatterns[i].Drawn = (flags[i] & 2) != 0;
        }
        e.iStoreCount = stores;
        e.iConfirmedPatAlert = confirmedAlert;
        e.iPendingPatAlert = pendingAlert;
        e.data.nID = id;
        e.scanFailed();
      }
      e.endScan();
    }
  } scope{*this, flags};
  pivot.beginMeasureJournal();
  beginScan();
  beginCarry();
  const size_t before = bbPivots_;
  frozen_ = 0;
  openNowValid_ = false;
  const bool reused = reuseBuildingBlocks();
  openFor_ = SIZE_MAX;
  bbValid_ = false;  // until this scan ends
  frozenValid_ = false;
  if (reused) {
    // As resetEngine and the building-block scan would leave them.
    iConfirmedPatAlert = 0;
    iPendingPatAlert = 0;
  } else {
    resetEngine();
    scanForBuildingBlocks();
    // One entry for each partial just built. INT32_MAX means still open, which is what the loops
    // filling open_ test for.
    closedAt_.assign(aPartialPatterns.size(), INT32_MAX);
    extRel_.clear();
    oddExt_.clear();
    closedLog_.clear();
    closedLogFrom_ = SIZE_MAX;
    bbCount_ = aPartialPatterns.size();
  }
  bbPivots_ = pivot.getLen();
  scanForConfirmed(false);
  if (carry_) {
    // What the hiding passes show or hide is a change the next scan's attempts must see.
    std::vector<uint8_t> shown(aPatterns.size());
    // Taken after the confirmed scan and before the hiding passes, so the comparison below catches
    // only what those passes change.
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = aPatterns[i].Active;
    // The short pass is given the number of patterns added since the last hiding, for example 3
    // when hiddenFor_ is 100 and the list has 103. It needs valid hidden state, a list no shorter
    // than before (the subtraction is unsigned), a cPointsShared that is not negative and a usable
    // index; otherwise the full pass runs.
    if (hiddenValid_ && aPatterns.size() >= hiddenFor_ && data.cPointsShared >= 0 &&
        patternIndex())
      hideAndAdjustNew(aPatterns.size() - hiddenFor_);
    else
      hideAndAdjust();
    for (size_t i = 0; i < shown.size() && i < aPatterns.size(); ++i)
      if (shown[i] != static_cast<uint8_t>(aPatterns[i].Active)) noteChange(aPatterns[i]);
  } else {
    hideAndAdjust();
  }
  checkConfirmedAlert();
  hiddenFor_ = aPatterns.size();
  hiddenValid_ = carry_;
  bbValid_ = carry_;
  frozenValid_ = carry_ && tracking_;
  touchedValid_ = frozenValid_;
  if (frozenValid_) {
    open_.clear();
    // openNow_ stands for the partials before openNowEnd_, so only its entries and the tail need a
    // test. With five partials, openNow_ {0, 2}, openNowEnd_ 3 and partial 2 closed meanwhile, 0
    // stays and 3 and 4 are tested. Otherwise every partial is read.
    if (openNowValid_) {
      for (const uint32_t i : openNow_)
        if (closedAt_[i] == INT32_MAX) open_.push_back(i);
      for (size_t i = openNowEnd_; i < closedAt_.size(); ++i)
        if (closedAt_[i] == INT32_MAX) open_.push_back(static_cast<uint32_t>(i));
    } else {
      for (size_t i = 0; i < closedAt_.size(); ++i)
        if (closedAt_[i] == INT32_MAX) open_.push_back(static_cast<uint32_t>(i));
    }
    openFor_ = aPartialPatterns.size();
  }
  lastFirstNew_ = before;
  endCarry();
  return len32(aPatterns);
}

// Pending patterns outrank potential ones: with both found the result is 20. Both lists are
// emptied first, so the result speaks for this run alone.
int32_t QELEngineCL::secondaryScan() {
  ScanLocks locks(*this);
  struct Scope {
    QELEngineCL& e;
    const int failing = std::uncaught_exceptions();
    ~Scope() {
      if (std::uncaught_exceptions() > failing) e.scanFailed();
      e.endScan();
    }
  } scope{*this};
  beginScan();
  resetPartialPending();
  if (!initiatePendingPotentialScan()) return -1;
  if (!aPendingPatterns.empty()) return 20;
  if (!aPotentialPatterns.empty()) return 10;
  return 0;
}

void QELEngineCL::initializeReciprocals() {
  Lock lock(critX);
  pattern->initializeReciprocals(data);
}

void QELEngineCL::initializeMWRatios() {
  Lock lock(critX);
  pattern->initializeMWRatios(data);
}

// ------------------------------------------------------------------ settings

void QELEngineCL::setDefaults() {
  Lock lock(critX);
  QELEngineRecord& d = data;
  // The switches and numbers of the parameter arrays, from the settings table.
  constexpr qelmodel::DefaultParams defaults = qelmodel::defaultParams();
  for (int k = 0; k < QEL_SWITCH_COUNT; ++k) d.*kSwitchFields[k] = defaults.switches[k] != 0.0;
  // The cast drops any fraction, whereas setNonBoolParams rounds.
  auto whole = [&](int position) { return static_cast<int32_t>(defaults.numbers[position]); };
  d.cPotentialLogic = whole(QEL_NUMBER_POTENTIAL_LOGIC);
  d.strictATRs = defaults.numbers[QEL_NUMBER_STRICT_ATRS];
  d.cMinLegLength = whole(QEL_NUMBER_MIN_LEG_LENGTH);
  d.cMaxLegLength = whole(QEL_NUMBER_MAX_LEG_LENGTH);
  d.cPointsShared = whole(QEL_NUMBER_POINTS_SHARED);
  d.cMinPatternLength = whole(QEL_NUMBER_MIN_PATTERN_LENGTH);
  d.cMaxPatternLength = whole(QEL_NUMBER_MAX_PATTERN_LENGTH);
  // Fixed at creation.
  d.cBCABMin = 0.382;
  d.cBCABMax = 0.886;
  d.cCDBCMin = 1.13;
  d.cCDBCMax = 3.618;
  d.cBCABDoRange = false;
  d.cCDBCDoRange = false;
  d.cBCABDoTolerance = false;
  d.cCDBCDoTolerance = false;
  d.cPivStrength = 1;
  d.cCDABMinExtension = 0.5;
  d.cCDABMaxExtension = 6.0;
  d.cTolerance = 1.0;
  d.bAllowExtend = false;
  d.bShowZone = true;
  d.cUpdateType = 2;
  d.bPivotAfter = true;
  d.cPotentialLen = 1;
  d.cOStren = 8;
  d.cZoneBars = 0;
  d.cTargetBars = 0;
  d.cMostRecent = 0;
  d.cZoneAutoExtend = false;
  d.bShowRemainingBars = false;
  d.cTickSize = 0.0;
  d.cPrecision = 0;
  d.cDecimals = 0;
}

void QELEngineCL::setBoolParams(const TArrBoolean& params) {
  Lock lock(critX);
  // A short array sets only the leading switches and leaves the others as they were; surplus
  // elements are ignored.
  for (size_t i = 0; i < params.size() && i < QEL_SWITCH_COUNT; ++i) data.*kSwitchFields[i] = params[i];
}

namespace {
// The limits the engine holds its clamped numbers to, from the settings table.
using qelmodel::SettingKind;
constexpr const qelmodel::SettingDef& kLogic = qelmodel::settingAt(SettingKind::Number, QEL_NUMBER_POTENTIAL_LOGIC);
constexpr const qelmodel::SettingDef& kShared = qelmodel::settingAt(SettingKind::Number, QEL_NUMBER_POINTS_SHARED);
constexpr const qelmodel::SettingDef& kATRs = qelmodel::settingAt(SettingKind::Number, QEL_NUMBER_STRICT_ATRS);
// Ties the three hand-written clamps below to the table: the build stops if one of them is no
// longer marked as clamped there.
static_assert(kLogic.clamped && kShared.clamped && kATRs.clamped, "the numbers the engine clamps");
}  // namespace

bool QELEngineCL::setNonBoolParams(const TArrDouble& params) {
  Lock lock(critX);
  // Indexed by position in the parameter array. The null slot is strictATRs, a double, which the
  // branch below handles before this table is read.
  int32_t* const rounded[QEL_NUMBER_COUNT] = {&data.cPotentialLogic,   nullptr,
                                              &data.cMinLegLength,     &data.cMaxLegLength,
                                              &data.cPointsShared,     &data.cMinPatternLength,
                                              &data.cMaxPatternLength};
  for (size_t i = 0; i < params.size() && i < QEL_NUMBER_COUNT; ++i) {
    const double v = params[i];
    if (i == QEL_NUMBER_STRICT_ATRS) {
      // Stored, NaN would pass both limits and silently switch the alignment test off.
      if (std::isnan(v)) return false;
      data.strictATRs = v;
    } else if (!qel::roundToInt32(v, *rounded[i])) {
      return false;
    }
    // Limits and swaps after every element, so a new minimum meets the old maximum.
    if (data.cPotentialLogic < kLogic.lo) data.cPotentialLogic = static_cast<int32_t>(kLogic.lo);
    if (data.cPotentialLogic > kLogic.hi) data.cPotentialLogic = static_cast<int32_t>(kLogic.hi);
    if (data.cPointsShared < kShared.lo) data.cPointsShared = static_cast<int32_t>(kShared.lo);
    if (data.cPointsShared > kShared.hi) data.cPointsShared = static_cast<int32_t>(kShared.hi);
    if (data.strictATRs < kATRs.lo) data.strictATRs = kATRs.lo;
    if (data.strictATRs > kATRs.hi) data.strictATRs = kATRs.hi;
    // With 5 and 10 held, an array bringing 20 and then 30 ends as 10 and 30: 20 meets the old 10
    // and the two change places, then 30 replaces the 20.
    if (data.cMinLegLength > data.cMaxLegLength) std::swap(data.cMinLegLength, data.cMaxLegLength);
    if (data.cMinPatternLength > data.cMaxPatternLength)
      std::swap(data.cMinPatternLength, data.cMaxPatternLength);
  }
  return true;
}

// ------------------------------------------------------------------ lists

// A scan cut short (out of memory) may have left the pattern index and the carried state half
// updated: both are dropped, and the next scan works from the lists as a full rebuild does.
void QELEngineCL::scanFailed() {
  index_.clear();
  bbValid_ = false;
  frozenValid_ = false;
  touchedValid_ = false;
}

// The confirmed patterns and iStoreCount outlive this call; only the partials, the identifier
// counter and the alerts start afresh.
void QELEngineCL::resetEngine() {
  Lock lock(critX);
  aPartialPatterns.clear();
  data.nID = 0;
  iConfirmedPatAlert = 0;
  iPendingPatAlert = 0;
}

// The partials stay: the lists emptied are the pending and the potential ones, and the pending
// alert goes with them.
void QELEngineCL::resetPartialPending() {
  Lock lock(critX);
  aPendingPatterns.clear();
  aPotentialPatterns.clear();
  iPendingPatAlert = 0;
}

void QELEngineCL::addPartial(QELPattern g) {
  Lock lock(critX);
  aPartialPatterns.pushNewest(g);
}

void QELEngineCL::addPartialPush(QELPattern g) {
  Lock lock(critX);
  aPartialPatterns.pushExt(g);
}

void QELEngineCL::addPotential(QELPattern g) {
  Lock lock(critX);
  aPotentialPatterns.insert(aPotentialPatterns.begin(), std::move(g));
}

void QELEngineCL::addPending(QELPattern g) {
  Lock lock(critX);
  aPendingPatterns.insert(aPendingPatterns.begin(), std::move(g));
}

void QELEngineCL::addPattern(QELPattern g) {
  Lock lock(critX);
  if (carry_) noteChange(g);
  // An ordinal counts insertions, so putting g at the front of the list renumbers none of the
  // older ones. An index whose count has drifted from the list cannot give g its right ordinal and
  // is cleared instead. This must come before g is moved away below.
  if (index_.built && index_.count == aPatterns.size())
    index_.add(g, static_cast<int32_t>(index_.count));
  else
    index_.clear();
  aPatterns.insert(aPatterns.begin(), std::move(g));
}

bool QELEngineCL::storeCompletion(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                                  const QELPivot& d, int32_t id, bool ext) {
  Lock lock(critX);
  return storeCompletionHeld(a, b, c, d, id, ext);
}

bool QELEngineCL::storeCompletionHeld(const QELPivot& a, const QELPivot& b, const QELPivot& c,
                                      const QELPivot& d, int32_t id, bool ext) {
  // A PType other than 1 in the first pivot is passed on as -1. The count rises only when
  // storePattern accepts the pattern.
  if (!storePattern(a, b, c, d, id, a.PType == 1 ? 1 : -1, ext)) return false;
  data.nPats += 1;
  return true;
}

void QELEngineCL::listPotential(QELPattern g) {
  Lock lock(critX);
  // Must come before the identifier is changed, or it would be multiplied twice. The drawn value
  // is a double and does not wrap, while g.ID does: 3000000 gives 3000000000 here and -1294967296
  // there.
  addDrawn(static_cast<double>(g.ID) * 1000.0);
  g.ID = qel::times1000(g.ID);
  g.isPotential = true;
  addPotential(std::move(g));
}

void QELEngineCL::addDrawn(double v) {
  Lock lock(critX);
  aDrawn.push_back(v);
}
