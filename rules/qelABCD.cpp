// AB=CD tests, the strict alignment rule and the AB=CD zone ratios.
#include <mutex>

#include "qelPatternsClass.h"

bool QELPatternsCL::checkABCDPattern(const QELPivot&, const QELPivot&, const QELPivot&,
                                     const QELPivot&, int32_t, QELEngineRecord&, bool) {
  return false;
}

bool QELPatternsCL::checkABCDPatternExt(const QELPivot&, const QELPivot&, const QELPivot&,
                                        const QELPivot&, int32_t, QELEngineRecord&, bool) {
  return false;
}

bool QELPatternsCL::checkFinalABCDPattern(const QELPattern&, const QELPivot&, const QELPivot&,
                                          const QELPivot&, const QELPivot&,
                                          const QELEngineRecord&) {
  return false;
}

bool QELPatternsCL::checkABCDAlignment(QELPattern&, const QELEngineRecord&, const QELPivot&,
                                       const QELPivot&, const QELPivot&, const QELPivot&, int32_t) {
  return false;
}

void QELPatternsCL::createABCDZoneRatios(QELPattern&, const QELEngineRecord&) {}
