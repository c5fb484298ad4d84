#pragma once
// The pattern study: one pattern engine per study instance, fed with the chart's bars.
#include "sdk/qelsdk.h"

namespace qelplug {

// Persistent slots of a pattern study instance.
enum PatternSlot : int32_t {
  piHandle = 1,        // engine handle + 1; 0 or less = none
  piLastFed = 2,       // last bar fed with addQuote; -1 after a set-up or close
  piFedThisCall = 3,   // 1 when a bar was fed in the current call
  piStartBar = 4,      // host index of engine bar 0
  piStarted = 5,       // 1 once drawing is started and the buffers are allocated
  piDecimals = 6,      // price decimals of zone labels
  piConfirmedDraw = 11,
  piPendingDraw = 12,
  piPotentialDraw = 14,
  piSetUpDone = 25,    // 1 once the set-up of the current calculation ran
  piTimedAlert = 26,   // 1 once a timed update raised a pending alert since the last set-up
  pdReference = 1,     // double: seconds of the day of the last feed or timed update
  ppConfirmed = 1,     // pointers: the three pattern buffers
  ppPending = 2,
  ppPotential = 3,
};

// Draws the study's patterns in the host's drawing callback.
void drawPatterns(void* window, void* deviceContext, QelStudyInterface& sc);

}  // namespace qelplug
