// Dorn RSI with its state-coloured 70/30 band and last confirmed swing levels.
#include "studies/qelRSIBandStudy.h"

namespace {

using qelplug::QELBinding;

const qelstudy::RSIBandStudy kDornRSIStudy{
    "Dorn RSI",           "Dorn RSI %s",          "Dorn RSI Length",       13,
    &qelstudy::kDornFamily, &QELBinding::getDornRS, &QELBinding::getDornCSH, &QELBinding::getDornCSL,
    &QELBinding::getDornBullBearState};

}  // namespace

QELSDK_STUDY(scsf_DornRSISetup) { qelstudy::runRSIBandStudy(sc, kDornRSIStudy); }
