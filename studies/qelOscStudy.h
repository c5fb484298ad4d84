#pragma once
// What the engine-based indicator studies share: the per-call flow that keeps one oscillator
// engine per study instance and feeds it the chart's bars.
#include <cstdint>

#include "plugin/qelBinding.h"
#include "studies/qelStudyDecl.h"

namespace qelstudy {

// One oscillator family of the binding: its four engine calls and its error texts.
struct OscFamily {
  qelplug::FnInitOsc qelplug::QELBinding::*init;
  qelplug::FnHandle qelplug::QELBinding::*close;
  qelplug::FnOscQuote qelplug::QELBinding::*addQuote;
  qelplug::FnOscQuote qelplug::QELBinding::*updateQuote;
  const char* addError;     // printf format with the export's result
  const char* updateError;
};

extern const OscFamily kKRIFamily;
extern const OscFamily kDornFamily;
extern const OscFamily kTolmFamily;

// Persistent slots of an engine-based study instance.
enum OscSlot : int32_t {
  oiHandle = 1,    // engine handle + 1; 0 = none
  oiLastFed = 2,   // last bar fed with add…Quote; -1 after a set-up or close
  oiSetUpDone = 25 // 1 once the set-up of the current calculation ran
};

// Outcome of the feeding part of a call.
struct OscFeed {
  bool ready = false;   // an engine exists and was set up for this calculation
  bool newBar = false;  // bar i was just fed with add…Quote
  int32_t handle = -1;  // the engine handle when ready
};

// Binds qelcore, sets the engine up at a calculation from bar 0 (or the instance's first
// calculation) and feeds bar i: add…Quote once per bar, update…Quote for the newest bar again.
OscFeed feedOscEngine(QelStudyInterface& sc, const OscFamily& family, int32_t period);

// The host's last call: the engine is closed.
void closeOscEngine(QelStudyInterface& sc, const OscFamily& family);

// The whole call of an engine-based study after its defaults call. `onNewBar(h)` runs when bar i
// was just fed, `outputs(h)` whenever the engine is ready.
template <class NewBar, class Outputs>
void runOscStudy(QelStudyInterface& sc, const OscFamily& family, int32_t period, NewBar&& onNewBar,
                 Outputs&& outputs) {
  const OscFeed feed = feedOscEngine(sc, family, period);
  if (feed.ready) {
    if (feed.newBar) onNewBar(feed.handle);
    outputs(feed.handle);
  }
  if (sc.lastCall) closeOscEngine(sc, family);
}

// The defaults every engine-based study declares besides its own.
void declareOscStudy(QelStudyInterface& sc, const char* name, const char* descriptionFormat,
                     int32_t graphRegion);

}  // namespace qelstudy
