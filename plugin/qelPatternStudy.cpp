/*
 * Feeds the chart's bars to one pattern engine per study instance and turns the engine's scans
 * into host alerts, filled pattern buffers and summary cells. The entry function at the end drives
 * it: a bar not fed before goes in as a new quote, and a repeated call on the newest bar revises
 * that quote. Scans run on the newest bar only, after a feed or once the timed interval has
 * passed. What must outlast a call sits in persistent slots, so each step relies on what earlier
 * calls left there. Buffers are allocated first, then a set-up opens the engine, and only then can
 * bars be fed.
 */
#include "plugin/qelPatternStudy.h"

#include <cstdio>

#include "plugin/qelBinding.h"
#include "platform/qelHeap.h"
#include "plugin/qelPatternSettings.h"
#include "plugin/qelPatternTransfer.h"

namespace qelplug {

namespace {

// The format must hold exactly one integer conversion, since the code is the only argument. Text
// beyond 127 characters is cut.
void logf(QelStudyInterface& sc, const char* format, int32_t code) {
  char text[128];
  std::snprintf(text, sizeof text, format, code);
  sc.message(text, 1);
}

int32_t inInt(const QelStudyInterface& sc, int k) { return sc.inputs[k].getInt(); }
QelColour inColour(const QelStudyInterface& sc, int k) { return sc.inputs[k].getColour(); }

// Drops whole days first: one day plus 90 seconds gives 90.
int64_t secondsOfDay(int64_t micros) {
  return (micros % qelsdk::kMicrosPerDay) / qelsdk::kMicrosPerSecond;
}

void declareStudy(QelStudyInterface& sc) {
  sc.graphName.set(kPatternStudyName);
  char description[64];
  std::snprintf(description, sizeof description, "Qelvane %s", kPluginVersionText);
  sc.description.set(description);
  sc.documentationImage.set("https://qelvane.example/images/scanner.png");
  sc.graphRegion = 0;
  sc.autoLoop = 1;
  sc.updateAlways = 1;
  sc.freeLibraryOnRemove = 0;
  sc.drawCallback = &drawPatterns;

  for (int k = 0; k < kPatternInputs; ++k) {
    const InputDecl& d = kPatternInputDecls[k];
    QelInput& in = sc.inputs[k];
    in.name.set(d.name);
    in.kind = d.kind;
    in.value = d.value;
    if (d.min < d.max)
      in.setLimits(d.min, d.max);
    else
      in.setLimits(1.0, 0.0);  // no limits
    in.setDescription(d.description);
    in.listItems.set(d.items);
  }
  sc.inputs[inTotalBars].attribute = 1;

  for (int k = 0; k < kPatternOutputs; ++k) {
    QelSubgraph& sg = sc.subgraphs[k];
    sg.name.set(kPatternOutputNames[k]);
    sg.drawStyle = qelsdk::kDrawIgnore;
    sg.primaryColour = 0x000000;
    sg.includeInSummary = 1;
    if (k < 3) sg.drawZeros = 0;
  }
}

// Parameter transfer right after a new engine was created.
bool transferParams(QelStudyInterface& sc, int32_t h) {
  // All inputs are read as integers here; the alignment input is also passed on its own as a
  // float, so that its fraction is kept.
  int values[kPatternInputs];
  for (int k = 0; k < kPatternInputs; ++k) values[k] = inInt(sc, k);
  double bools[QEL_SWITCH_COUNT];
  double nums[QEL_NUMBER_COUNT];
  buildEngineParams(values, sc.inputs[inAlignmentATRs].getFloat(), bools, nums);
  // Both setters run even when the first one fails, and the transfer counts as good only if both
  // return at least 1.
  const int32_t r1 = callBound(qel.setBooleanParams, int32_t{-2}, h, static_cast<const double*>(bools));
  const int32_t r2 = callBound(qel.setNonBooleanParams, int32_t{-2}, h, static_cast<const double*>(nums));
  return r1 >= 1 && r2 >= 1;
}

// k is the host's bar index and bar the engine's, which counts from the start bar. With start bar
// 700, host bar 705 is engine bar 5. A failed feed is logged and not retried.
void feedBar(QelStudyInterface& sc, int32_t h, int32_t k, int32_t bar) {
  const int32_t r = callBound(qel.addQuote, int32_t{-2}, h, double(sc.open[k]), double(sc.high[k]),
                              double(sc.low[k]), double(sc.close[k]), bar);
  if (r < 1) logf(sc, "QEL addQuote Error: %d.", r);
}

void setUp(QelStudyInterface& sc) {
  const int32_t i = sc.index;
  int32_t& handle = sc.persistInt(piHandle);
  sc.persistInt(piSetUpDone) = 1;
  sc.persistInt(piDecimals) = tickSizeDecimals(sc.tickSize);
  // The old engine has to be closed before its slot is overwritten, because the slot is the only
  // record of the handle. Clearing it also lets the creation step below run.
  if (handle >= 1) {
    callBound(qel.closeEngine, int32_t{-2}, handle - 1);
    handle = 0;
    sc.persistInt(piFedThisCall) = 0;
  }
  // Every set-up starts feeding from the start bar, the first calculation of a new instance
  // included; otherwise bar 0 would count as fed and never reach the engine.
  sc.persistInt(piLastFed) = -1;
  // A new engine gets a new allowance of one intrabar pending alert.
  sc.persistInt(piTimedAlert) = 0;
  if (qel.initEngine != nullptr && handle < 1) {
    // The slot stores the handle plus one, so engine 0 is kept as 1 and a result of -1 becomes 0,
    // which reads as no engine. Calls into the engine therefore pass the slot value minus one.
    handle = qel.initEngine() + 1;
    if (handle > 0 && !transferParams(sc, handle - 1)) sc.message("Error feeding Params to DLL.", 1);
  }
  const int32_t total = inInt(sc, inTotalBars);
  const int32_t start = sc.barCount - total;
  int32_t& startBar = sc.persistInt(piStartBar);
  // With 1000 bars and 300 wanted, feeding starts at host bar 700. When more bars are wanted than
  // exist, the difference is negative and feeding starts at 0.
  startBar = start > 0 ? start : 0;
  sc.persistInt(piFedThisCall) = 0;
  sc.persistInt(piConfirmedDraw) = 0;
  if (i >= 1 && i >= startBar) {
    // The study starts on a chart that already has bars: feed the whole range now.
    if (handle >= 1) {
      const int32_t h = handle - 1;
      for (int32_t k = startBar; k <= i; ++k) {
        const int32_t j = k - startBar;
        // The pivot check comes before the next bar is added, so it sees the bars up to the
        // previous one. The first bar has nothing before it and skips the check.
        if (j > 0) callBound(qel.checkForPivot, int32_t{-2}, h);
        feedBar(sc, h, k, j);
      }
    }
    sc.persistDouble(pdReference) = static_cast<double>(secondsOfDay(sc.currentDateTime));
    // Marking bar i as fed stops the entry function from adding it a second time in this same
    // call. The flag on the next line still lets the new-bar scan run.
    sc.persistInt(piLastFed) = i;
    sc.persistInt(piFedThisCall) = 1;
    sc.persistInt(piTimedAlert) = 0;
  }
}

// At most one pending and one potential pattern is fetched: 5 becomes 1, while 0 and negative
// error results pass through and fail the callers' tests for more than zero.
int32_t reduceToOne(int32_t count) { return count > 0 ? 1 : count; }

// Raises alert 2 for the engine's pending alert; true when it raised one.
bool pendingAlert(QelStudyInterface& sc, int32_t h) {
  const std::string text = alertText(callBound(qel.getPendingAlert, int32_t{QEL_ALERT_FAILURE}, h), "Pending");
  if (text.empty()) return false;
  sc.alert(qelsdk::kAlertPending, text.c_str());
  return true;
}

// The sign of the code gives the direction: -3 yields the name of type 3 followed by "Confirmed
// Bear", and 3 ends in "Bull". Zero and the two error codes yield empty text and raise nothing.
void confirmedAlert(QelStudyInterface& sc, int32_t h) {
  const std::string text = alertText(callBound(qel.getConfirmedAlert, int32_t{QEL_ALERT_FAILURE}, h), "Confirmed");
  if (!text.empty()) sc.alert(qelsdk::kAlertConfirmed, text.c_str());
}

PatternEntry* buffer(QelStudyInterface& sc, int32_t slot) {
  return static_cast<PatternEntry*>(sc.persistPointer(slot));
}

// Callers set the draw count to 0 beforehand, so a missing buffer leaves nothing marked for
// drawing.
void fetchPending(QelStudyInterface& sc, int32_t count) {
  PatternEntry* buf = buffer(sc, ppPending);
  if (buf == nullptr) {
    sc.message("Pending pattern buffer Allocation Error!!!", 1);
    return;
  }
  fetchPatterns(sc, QEL_LIST_PENDING, count, buf);
  sc.persistInt(piPendingDraw) = count;
}

void fetchPotential(QelStudyInterface& sc, int32_t count) {
  PatternEntry* buf = buffer(sc, ppPotential);
  if (buf == nullptr) {
    sc.message("Potential pattern buffer Allocation Error!!!", 1);
    return;
  }
  fetchPatterns(sc, QEL_LIST_POTENTIAL, count, buf);
  sc.persistInt(piPotentialDraw) = count;
}

void timedUpdate(QelStudyInterface& sc, int32_t h) {
  const int64_t x = secondsOfDay(sc.currentDateTime);
  const bool everyX = inInt(sc, inUpdateType) == 1;
  const bool wanted = inInt(sc, inShowPending) == 1 || inInt(sc, inShowPotential) == 1;
  double& reference = sc.persistDouble(pdReference);
  // Does nothing until the interval has passed since the last feed or timed update. With the
  // reference at 36000 and an interval of 30, the first scan comes at 36030.
  if (!everyX || !wanted || static_cast<double>(x) - reference < inInt(sc, inUpdateInterval)) return;

  sc.subgraphs[outPotential].summaryText.set("--");
  // This writes through to the persistent slot. It happens before the scan, so a failing scan also
  // waits a full interval before the next attempt.
  reference = static_cast<double>(x);
  const int32_t r = callBound(qel.secondaryScan, int32_t{-2}, h);
  if (r < 0) logf(sc, "Intrabar Timed Update: QEL secondaryScan Error: %d.", r);
  const int32_t pending = reduceToOne(callBound(qel.getPendingCount, int32_t{-2}, h));
  const int32_t potential = reduceToOne(callBound(qel.getPotentialCount, int32_t{-2}, h));
  int32_t& timedAlert = sc.persistInt(piTimedAlert);
  // The engine is asked for its alert only while none has been raised by a timed update since the
  // last set-up; the order of the conditions ensures that.
  if (inInt(sc, inPendingAlerts) == 1 && timedAlert == 0 && pendingAlert(sc, h)) timedAlert = 1;
  sc.persistInt(piPendingDraw) = 0;
  sc.persistInt(piPotentialDraw) = 0;
  // A pending pattern takes precedence over a potential one here, whereas the new-bar scan can
  // fetch both.
  if (pending > 0) {
    if (inInt(sc, inShowPending) == 1) fetchPending(sc, pending);
  } else if (potential > 0 && inInt(sc, inShowPotential) == 1) {
    fetchPotential(sc, potential);
  }
}

void newBarScan(QelStudyInterface& sc, int32_t h) {
  sc.subgraphs[outPotential].summaryText.set("--");
  sc.subgraphs[outPattern].summaryText.set("--");
  int32_t r = callBound(qel.primaryScan, int32_t{-2}, h);
  if (r < 0) logf(sc, "QEL primaryScan Error: %d.", r);
  r = callBound(qel.secondaryScan, int32_t{-2}, h);
  if (r < 0) logf(sc, "New Bar: QEL secondaryScan Error: %d.", r);
  int32_t confirmed = callBound(qel.getConfirmedCount, int32_t{-2}, h);
  // The confirmed buffer is allocated for this many entries, so a larger count would make the
  // fetch write past its end.
  if (confirmed > kConfirmedEntries) confirmed = kConfirmedEntries;
  const int32_t pending = reduceToOne(callBound(qel.getPendingCount, int32_t{-2}, h));
  const int32_t potential = reduceToOne(callBound(qel.getPotentialCount, int32_t{-2}, h));
  sc.persistInt(piConfirmedDraw) = 0;
  sc.persistInt(piPendingDraw) = 0;
  sc.persistInt(piPotentialDraw) = 0;

  if (inInt(sc, inConfirmedAlerts) == 1) confirmedAlert(sc, h);

  if (confirmed > 0) {
    PatternEntry* buf = buffer(sc, ppConfirmed);
    if (buf == nullptr) {
      sc.message("Confirmed pattern buffer Allocation Error!!!", 1);
    } else {
      sc.persistInt(piConfirmedDraw) = confirmed;
      fetchPatterns(sc, QEL_LIST_CONFIRMED, confirmed, buf);
      // Sorting has to precede the limit, which walks back from the last entry and keeps the first
      // visible ones it meets as the latest.
      sortByEnd(buf, confirmed);
      limitVisible(buf, confirmed, inInt(sc, inConfirmedToShow));
    }
  }
  if (pending > 0 && inInt(sc, inShowPending) == 1) {
    if (inInt(sc, inPendingAlerts) == 1) pendingAlert(sc, h);
    fetchPending(sc, pending);
  }
  if (potential > 0 && inInt(sc, inShowPotential) == 1) fetchPotential(sc, potential);
}

// Anything neither below nor above zero, NaN included, takes the zero colour.
QelColour bySign(float v, QelColour negative, QelColour positive, QelColour zero) {
  return v < 0 ? negative : v > 0 ? positive : zero;
}

void summaryColours(QelStudyInterface& sc) {
  const int32_t i = sc.index;
  QelSubgraph* sg = sc.subgraphs;
  sg[outStatus].summaryBackground = qelRGB(255, 255, 189);
  sg[outStatus].primaryColour = bySign(sg[outStatus].values[i], inColour(sc, inBearLegColour),
                                       inColour(sc, inBullLegColour), qelRGB(128, 128, 128));
  const QelColour bull = inColour(sc, inBullBackground);
  const QelColour bear = inColour(sc, inBearBackground);
  const QelColour none = qelRGB(218, 218, 218);
  const QelColour patternBackground = bySign(sg[outPattern].values[i], bear, bull, none);
  for (int k : {outPattern, outBars, outHOP, outT1, outT2}) sg[k].summaryBackground = patternBackground;
  sg[outPotential].summaryBackground = bySign(sg[outPotential].values[i], bear, bull, none);
}

// Returns the instance to its unstarted state. Each slot is cleared as its resource is released,
// so a second close finds nothing to release and a later call can start afresh.
void closeDown(QelStudyInterface& sc) {
  sc.persistInt(piSetUpDone) = 0;
  int32_t& handle = sc.persistInt(piHandle);
  if (handle >= 1) {
    callBound(qel.closeEngine, int32_t{-2}, handle - 1);
    handle = 0;
    sc.persistInt(piLastFed) = -1;
    sc.persistInt(piFedThisCall) = 0;
  }
  const int32_t slots[3] = {ppConfirmed, ppPending, ppPotential};
  const int32_t counts[3] = {piConfirmedDraw, piPendingDraw, piPotentialDraw};
  for (int k = 0; k < 3; ++k) {
    void*& p = sc.persistPointer(slots[k]);
    if (p == nullptr) continue;
    qelplat::heapFree(p);
    p = nullptr;
    sc.persistInt(counts[k]) = 0;
  }
  if (sc.persistInt(piStarted) == 1) sc.persistInt(piStarted) = 0;
}

// Allocation may fail and leave a null slot; the code that fills the buffers tests for that and
// reports it.
void startInstance(QelStudyInterface& sc) {
  sc.persistInt(piStarted) = 1;
  sc.persistInt(piSetUpDone) = 0;
  const int32_t slots[3] = {ppConfirmed, ppPending, ppPotential};
  const int entries[3] = {kConfirmedEntries, kPendingEntries, kPotentialEntries};
  for (int k = 0; k < 3; ++k) {
    void*& p = sc.persistPointer(slots[k]);
    qelplat::heapFree(p);  // none is held here; never leak one that is
    p = qelplat::heapAlloc(sizeof(PatternEntry) * static_cast<size_t>(entries[k]));
  }
}

}  // namespace

}  // namespace qelplug

using namespace qelplug;

QELSDK_STUDY(scsf_QELSetup) {
  if (sc.persistInt(piStarted) == 0) startInstance(sc);
  if (sc.setDefaults) {
    declareStudy(sc);
    return;
  }

  bindCoreLibrary();
  if (sc.busy) {
    // Forgetting the set-up makes the first call after the busy phase build a new engine and feed
    // the whole range again.
    sc.persistInt(piSetUpDone) = 0;
    return;
  }
  const int32_t i = sc.index;
  sc.persistInt(piFedThisCall) = 0;
  // Index 0 begins a new calculation. The second condition covers an instance that first runs, or
  // resumes, in the middle of the chart.
  if (i == 0 || (sc.persistInt(piSetUpDone) == 0 && i > 0)) setUp(sc);

  const int32_t handle = sc.persistInt(piHandle);
  const int32_t startBar = sc.persistInt(piStartBar);
  const int32_t h = handle - 1;
  // Bars before the start bar are not ready, so they are skipped but still recorded as the last
  // bar seen.
  const bool ready = sc.persistInt(piSetUpDone) == 1 && i >= startBar && handle >= 1;
  const bool newest = i == sc.barCount - 1;

  if (i != sc.persistInt(piLastFed)) {
    if (ready) {
      if (i > 1) callBound(qel.checkForPivot, int32_t{-2}, h);
      feedBar(sc, h, i, i - startBar);
    }
    sc.persistInt(piLastFed) = i;
    sc.persistDouble(pdReference) = static_cast<double>(secondsOfDay(sc.currentDateTime));
    sc.persistInt(piFedThisCall) = 1;
  } else if (ready && newest) {
    // The newest bar is still changing, so its existing quote is revised under the same engine
    // index instead of a new one being added.
    const int32_t r = callBound(qel.updateQuote, int32_t{-2}, h, double(sc.open[i]), double(sc.high[i]),
                                double(sc.low[i]), double(sc.close[i]), i - startBar);
    if (r < 1) logf(sc, "QEL updateQuote Error: %d.", r);
    timedUpdate(sc, h);
  }

  if (newest) {
    // While history loads, bars are fed without scanning; the scan runs once the newest bar has
    // been fed. Colours follow it because they depend on the values at this bar.
    if (sc.persistInt(piFedThisCall) == 1 && ready) newBarScan(sc, h);
    if (inInt(sc, inUseSummary) == 1 && ready) summaryColours(sc);
  }

  // Closing comes last because the steps above still use the engine and the buffers.
  if (sc.lastCall) closeDown(sc);
}
