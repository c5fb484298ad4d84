#pragma once
// What the rule set asks of the engine that owns it: the duplicate checks against the confirmed
// list and range queries over the engine's pivots and bars. The rules only answer; the engine
// stores what they found. The engine is the only implementation and defines these functions
// itself; they are plain calls, not virtual ones, because the rules make them many times per
// scan. The rules run under the engine's lock, which also guards both stores.
#include <cstdint>

#include "model/qelRecords.h"

class QELEngineServices {
 public:
  QELEngineServices(const QELEngineServices&) = delete;
  QELEngineServices& operator=(const QELEngineServices&) = delete;

  // ---- Duplicate checks against the confirmed list.
  bool isADuplicate(const QELPattern& g, int32_t pattern);
  bool isADuplicateShark(const QELPattern& g, int32_t pattern);

  // ---- Pivots, by list position.
  int32_t pivotCount() const;
  // Lowest and highest pivot value in [pstart, pend].
  double findLowest(int32_t pstart, int32_t pend) const;
  double findHighest(int32_t pstart, int32_t pend) const;
  // The extreme pivot whose bar lies in [pstart, pend]; every field 0 when there is none.
  QELPivot getHighestPivot(int32_t pstart, int32_t pend) const;
  QELPivot getLowestPivot(int32_t pstart, int32_t pend) const;
  // stren -99: use the strength stored in the pattern's anchor pivot.
  bool checkPivotStrength(const QELPattern& g, int32_t stren) const;
  // The strength g's anchor needs (INT32_MIN when its type has no anchor).
  static int32_t strengthNeeded(const QELPattern& g);

  // ---- Bars, by bar number.
  bool noneBelow(const QELPivot& a, const QELPivot& b) const;
  bool noneAbove(const QELPivot& a, const QELPivot& b) const;
  double findLL(int32_t bar1, int32_t bar2) const;
  double findHH(int32_t bar1, int32_t bar2) const;
  double atrAt(int32_t bar) const;  // by index from the oldest bar
  double currentClose() const;

 protected:
  QELEngineServices() = default;
  ~QELEngineServices() = default;
};
