// Potential XABCD patterns: the projected D zone on the forming bar.
#include <mutex>

#include "qelPatternsClass.h"

bool QELPatternsCL::isMWPatternPotential(int32_t, QELPattern&, const QELEngineRecord&, int32_t,
                                         bool) {
  return false;
}

bool QELPatternsCL::scanForAltPatternTestP(QELPattern&, const QELEngineRecord&, int32_t, bool) {
  return false;
}
