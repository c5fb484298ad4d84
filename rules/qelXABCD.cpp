// XABCD pattern tests: the search for X behind an AB=CD structure.
#include <mutex>

#include "qelPatternsClass.h"

bool QELPatternsCL::isMWPatternConfirmed(int32_t, QELPattern&, const QELEngineRecord&, bool) {
  return false;
}

bool QELPatternsCL::scanForAltPattern(QELPattern&, const QELEngineRecord&, bool) { return false; }

bool QELPatternsCL::scanForAltPatternTest(QELPattern&, const QELEngineRecord&, const QELPivot&,
                                          int32_t) {
  return false;
}
