/*
 * Starts both swing-low slots at the same none value, so the first step sees no level change, and
 * runs closeStep through the virtual readers.
 */
#include "oscillators/qelSwingState.h"

QELSwingStateCL::QELSwingStateCL(double upperLevel, double lowerLevel, double midLevel,
                                 double pad, double noneCSL)
    : padding(pad), upper(upperLevel), lower(lowerLevel), mid(midLevel), _noneCSL(noneCSL) {
  data.os[0].lastCSL = noneCSL;
  data.os[1].lastCSL = noneCSL;
}

void QELSwingStateCL::closeStep() {
  closeStepWith([this](int32_t c) { return highest(c); }, [this](int32_t c) { return lowest(c); });
}
