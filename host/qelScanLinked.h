#pragma once
// The CoreApi of the qelcore the including program links.
#include "qelScan.h"
#include "qelcore.h"

namespace qelhost {

inline CoreApi linkedCoreApi() {
  return CoreApi{&::initEngine,        &::closeEngine,       &::setBooleanParams,
                 &::setNonBooleanParams, &::addQuote,        &::checkForPivot,
                 &::primaryScan,       &::secondaryScan,     &::getConfirmedCount,
                 &::getPendingCount,   &::getPotentialCount, &::requestPattern,
                 &::requestPatternItem, &::requestPatternJSON};
}

}  // namespace qelhost
