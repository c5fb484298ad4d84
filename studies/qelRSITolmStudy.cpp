// RSI Tolm: the classic RSI with the swing-state band and last confirmed swing levels.
#include "studies/qelRSIBandStudy.h"

namespace {

using qelplug::QELBinding;

const qelstudy::RSIBandStudy kRSITolmStudy{
    "RSI Tolm",           "RSI Tolm %s",          "RSI Tolm Length",       14,
    &qelstudy::kTolmFamily, &QELBinding::getTolmRS, &QELBinding::getTolmCSH, &QELBinding::getTolmCSL,
    &QELBinding::getTolmBullBearState};

}  // namespace

QELSDK_STUDY(scsf_RSITolmSetup) { qelstudy::runRSIBandStudy(sc, kRSITolmStudy); }
