/*
 * Keeps one oscillator engine per study instance and feeds it the chart's bars. Persistent slots
 * carry the handle, the last bar fed and the set-up flag from call to call. A calculation from bar
 * 0 replaces the old engine; after that a new index is added once, and repeats of the newest bar
 * are sent as updates. The host's last call closes the engine.
 */
#include "studies/qelOscStudy.h"

#include <cstdio>

namespace qelstudy {

using qelplug::QELBinding;

// The tables name members of the binding, which are read at each call, so they can be built before
// the library is bound.
const OscFamily kKRIFamily{&QELBinding::initKRI,        &QELBinding::closeKRI,
                           &QELBinding::addKRIQuote,    &QELBinding::updateKRIQuote,
                           "KRI addQuote Error: %d.",   "KRI updateQuote Error: %d."};
const OscFamily kDornFamily{&QELBinding::initDorn,      &QELBinding::closeDorn,
                            &QELBinding::addDornQuote,  &QELBinding::updateDornQuote,
                            "Dorn addQuote Error: %d.", "Dorn updateQuote Error: %d."};
const OscFamily kTolmFamily{&QELBinding::initTolm,      &QELBinding::closeTolm,
                            &QELBinding::addTolmQuote,  &QELBinding::updateTolmQuote,
                            "Tolm addQuote Error: %d.", "Tolm updateQuote Error: %d."};

namespace {

void logResult(QelStudyInterface& sc, const char* format, int32_t result) {
  char text[96];
  std::snprintf(text, sizeof text, format, result);
  sc.message(text, 1);
}

// Sends bar i's prices, widened from the host's floats; a missing export counts as a failed call.
int32_t sendBar(QelStudyInterface& sc, qelplug::FnOscQuote fn, int32_t h, int32_t i) {
  return qelplug::callBound(fn, int32_t{-2}, h, double(sc.open[i]), double(sc.high[i]),
                            double(sc.low[i]), double(sc.close[i]));
}

void closeEngine(QelStudyInterface& sc, const OscFamily& family) {
  int32_t& handle = sc.persistInt(oiHandle);
  // The slot is zeroed after a close, so a second close does nothing.
  if (handle < 1) return;
  qelplug::callBound(qelplug::qel.*family.close, int32_t{-2}, handle - 1);
  handle = 0;
  sc.persistInt(oiLastFed) = -1;
}

void setUp(QelStudyInterface& sc, const OscFamily& family, int32_t period) {
  // Set even if init fails below, so a failed init is not repeated for each later bar.
  sc.persistInt(oiSetUpDone) = 1;
  closeEngine(sc, family);
  // Always: a new instance's slots start at 0, which would count bar 0 as already fed.
  sc.persistInt(oiLastFed) = -1;
  int32_t& handle = sc.persistInt(oiHandle);
  const qelplug::FnInitOsc init = qelplug::qel.*family.init;
  // Engine handle 0 is stored as 1, and a result of -1 becomes 0, which reads as no engine.
  if (init != nullptr && handle < 1) handle = init(period) + 1;
}

}  // namespace

OscFeed feedOscEngine(QelStudyInterface& sc, const OscFamily& family, int32_t period) {
  OscFeed feed;
  qelplug::bindCoreLibrary();
  const int32_t i = sc.index;
  // No bar to feed (a chart without bars, or an index past its end).
  if (i < 0 || i >= sc.barCount) return feed;
  // While bar 0 is the newest bar, every call rebuilds the engine and adds that bar afresh.
  if (i == 0 || sc.persistInt(oiSetUpDone) == 0) setUp(sc, family, period);

  const int32_t handle = sc.persistInt(oiHandle);
  feed.ready = sc.persistInt(oiSetUpDone) == 1 && handle >= 1;
  if (feed.ready) feed.handle = handle - 1;

  int32_t& lastFed = sc.persistInt(oiLastFed);
  if (i == lastFed) {
    // Only the newest bar changes once fed.
    if (feed.ready && i == sc.barCount - 1) {
      const int32_t r = sendBar(sc, qelplug::qel.*family.updateQuote, feed.handle, i);
      if (r < 1) logResult(sc, family.updateError, r);
    }
  } else {
    if (feed.ready) {
      const int32_t r = sendBar(sc, qelplug::qel.*family.addQuote, feed.handle, i);
      if (r < 1) logResult(sc, family.addError, r);
      feed.newBar = true;
    }
    // The bar counts as fed even without an engine or after a failed add, so the next call does
    // not add it again.
    lastFed = i;
  }
  return feed;
}

void closeOscEngine(QelStudyInterface& sc, const OscFamily& family) {
  sc.persistInt(oiSetUpDone) = 0;
  closeEngine(sc, family);
}

void declareOscStudy(QelStudyInterface& sc, const char* name, const char* descriptionFormat,
                     int32_t graphRegion) {
  sc.graphName.set(name);
  setDescription(sc, descriptionFormat);
  sc.graphRegion = graphRegion;
  sc.autoLoop = 1;
  // Calls without new data then reach the update branch for the newest bar.
  sc.updateAlways = 1;
  sc.freeLibraryOnRemove = 0;
}

}  // namespace qelstudy
