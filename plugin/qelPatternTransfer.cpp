/*
 * Pulls patterns out of the engine item by item into a caller's buffer and picks the one that
 * feeds the study summary. fetchPatterns fills the entries and remembers a candidate as it goes;
 * after the loop the confirmed or the potential writer puts that candidate's values at the host's
 * current index. A handle must already be in the persistent slots, otherwise nothing is read or
 * written.
 */
#include "plugin/qelPatternTransfer.h"

#include "plugin/qelBinding.h"
#include "plugin/qelPatternSettings.h"
#include "plugin/qelPatternStudy.h"
#include "sdk/qelsdk.h"

namespace qelplug {

namespace {

void writeConfirmedSummary(QelStudyInterface& sc, int list, const PatternEntry* chosen) {
  QelSubgraph* sg = sc.subgraphs;
  const int32_t i = sc.index;
  if (chosen == nullptr) {
    sg[outPattern].summaryText.set("--");
    return;
  }
  // PEnd counts engine bars, so the host index of engine bar 0 comes off first: index 500, start
  // bar 100 and PEnd 395 give an age of 5, which is past the three-bar status window.
  const int32_t age = i - sc.persistInt(piStartBar) - chosen->PEnd;
  const int32_t dir = chosen->PType;
  if (age < 3) {
    sg[outStatus].values[i] = static_cast<float>(dir);
    sg[outStatus].summaryText.set(list == QEL_LIST_CONFIRMED ? "C" : "p");
  } else {
    sg[outStatus].values[i] = 0.0f;
    sg[outStatus].summaryText.set(" ");
  }
  sg[outPattern].values[i] = static_cast<float>(dir * chosen->Pattern);
  sg[outPattern].summaryText.set(patternName(chosen->Pattern, NameCase::Upper));
  sg[outBars].values[i] = static_cast<float>(age);
  sg[outHOP].values[i] = static_cast<float>(chosen->Stop);
  sg[outT1].values[i] = static_cast<float>(chosen->T1);
  sg[outT2].values[i] = static_cast<float>(chosen->T2);
}

void writePotentialSummary(QelStudyInterface& sc, int32_t type, int32_t dir) {
  QelSubgraph& sg = sc.subgraphs[outPotential];
  if (type == 0) {
    sg.values[sc.index] = 0.0f;
    sg.summaryText.set("--");
    return;
  }
  sg.values[sc.index] = static_cast<float>(dir * type);
  sg.summaryText.set(patternName(type, NameCase::Lower));
}

}  // namespace

void fetchPatterns(QelStudyInterface& sc, int list, int count, PatternEntry* buffer) {
  const int32_t handle = sc.persistInt(piHandle);
  if (handle < 1 || buffer == nullptr) return;
  const int32_t h = handle - 1;
  const PatternEntry* chosen = nullptr;
  int32_t latestEnd = -1;
  int32_t potType = 0, potDir = 0;
  for (int k = 0; k < count; ++k) {
    PatternEntry& e = buffer[k];
    const int32_t n = callBound(qel.requestPattern, int32_t{QEL_INVALID}, list, h, k);
    // Cleared before the items arrive, so an entry whose request yields no items stays hidden
    // instead of keeping its old flag.
    e.Active = false;
    for (int j = 0; j < n && j < QEL_ITEM_COUNT; ++j) {
      const double v = callBound(qel.requestPatternItem, QEL_NO_ITEM, h, j);
      if (v == QEL_NO_ITEM || v == QEL_ITEM_FAILURE) continue;
      storePatternItem(e, j, v);
    }
    if (!e.Active) continue;
    if (list == QEL_LIST_POTENTIAL) {
      potType = e.Pattern;
      // Only a strictly later end replaces the choice, so of equal end bars the first in the
      // buffer is kept.
      potDir = e.PType;
    } else if (e.PEnd > latestEnd) {
      latestEnd = e.PEnd;
      chosen = &e;
    }
  }
  if (sc.inputs[inUseSummary].getInt() != 1) return;
  if (list == QEL_LIST_POTENTIAL)
    writePotentialSummary(sc, potType, potDir);
  else
    writeConfirmedSummary(sc, list, chosen);
}

}  // namespace qelplug
