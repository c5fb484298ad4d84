#pragma once
// The RSI study shape shared by Dorn RSI and RSI Tolm: the oscillator, a 70/30 band coloured by
// the engine's bull/bear state, the last confirmed swing levels, a midline and a shaded zone.
#include "studies/qelOscStudy.h"

namespace qelstudy {

struct RSIBandStudy {
  const char* name;               // study name, also line 0's name
  const char* descriptionFormat;  // with %s for the version text
  const char* lengthInput;        // name of input 0
  int32_t defaultLength;
  const OscFamily* family;
  qelplug::FnOscValue qelplug::QELBinding::*rs;
  qelplug::FnOscValue qelplug::QELBinding::*csh;
  qelplug::FnOscValue qelplug::QELBinding::*csl;
  qelplug::FnHandle qelplug::QELBinding::*bullBearState;
};

void runRSIBandStudy(QelStudyInterface& sc, const RSIBandStudy& study);

}  // namespace qelstudy
