/*
 * Declares and fills an RSI-style study whose engine, getters and texts come from a descriptor, so
 * one body serves several indicators. A defaults call only sets up the input and the eight lines,
 * then returns. Other calls hand the length and a callback to the shared oscillator runner. That
 * callback receives an engine handle, reads the engine through the descriptor's member pointers
 * and writes the values and band colours of the current bar.
 */
#include "studies/qelRSIBandStudy.h"

namespace qelstudy {

namespace {

enum BandLine : int32_t {
  lnRSI = 0,
  lnOverbought = 1,
  lnOversold = 2,
  lnCSH = 3,
  lnCSL = 4,
  lnMidline = 5,
  lnFillTop = 6,
  lnFillBottom = 7,
  kBandLines = 8
};

void declare(QelStudyInterface& sc, const RSIBandStudy& study) {
  declareOscStudy(sc, study.name, study.descriptionFormat, 1);
  QelInput& length = sc.inputs[0];
  length.name.set(study.lengthInput);
  length.setInt(study.defaultLength);
  length.setLimits(1, 500);
  length.setDescription("Set Input Length. Range is 1 to 500.");

  // Rows are matched to BandLine by position, so a new or moved line must change in both places.
  const LineDecl lines[kBandLines] = {
      {study.name, qelRGB(0, 0, 128), qelsdk::kDrawLine, 2},
      {"Overbought", qelRGB(0, 0, 255), qelsdk::kDrawLine, 4},
      {"Oversold", qelRGB(0, 0, 255), qelsdk::kDrawLine, 4},
      // A level of 0.0 means no confirmed swing yet: not drawn.
      {"Last CSH", qelRGB(128, 128, 128), qelsdk::kDrawStairs, 2, qelsdk::kLineDash, 0},
      {"Last CSL", qelRGB(128, 128, 128), qelsdk::kDrawStairs, 2, qelsdk::kLineDash, 0},
      {"Midline", qelRGB(169, 169, 169), qelsdk::kDrawDash, 1, qelsdk::kLineDash},
      {"Fill Top", qelRGB(128, 128, 128), qelsdk::kDrawFillTop, 1},
      {"Fill Bottom", qelRGB(128, 128, 128), qelsdk::kDrawFillBottom, 1},
  };
  for (int32_t k = 0; k < kBandLines; ++k) declareLine(sc.subgraphs[k], lines[k]);
  // The band lines take their secondary colour bar by bar.
  sc.subgraphs[lnOverbought].secondaryColour = qelRGB(255, 0, 0);
  sc.subgraphs[lnOverbought].secondaryColourUsed = 1;
  sc.subgraphs[lnOversold].secondaryColour = qelRGB(0, 255, 0);
  sc.subgraphs[lnOversold].secondaryColourUsed = 1;
}

float value(qelplug::FnOscValue fn, int32_t h) {
  return static_cast<float>(qelplug::callBound(fn, -2.0, h));
}

void outputs(QelStudyInterface& sc, const RSIBandStudy& study, int32_t length, int32_t h) {
  const int32_t i = sc.index;
  using qelplug::qel;
  // 1 bullish, 2 bearish, 3 both.
  const int32_t state = qelplug::callBound(qel.*study.bullBearState, int32_t{-2}, h);
  QelSubgraph& overbought = sc.subgraphs[lnOverbought];
  QelSubgraph& oversold = sc.subgraphs[lnOversold];
  // State 1 turns only the oversold line green, 2 only the overbought line red, 3 both; with any
  // other value both stay blue.
  oversold.colours[i] =
      (state == 1 || state == 3) ? oversold.secondaryColour : oversold.primaryColour;
  overbought.colours[i] =
      (state == 2 || state == 3) ? overbought.secondaryColour : overbought.primaryColour;
  // A length of 14 starts the drawing at index 15.
  sc.firstDrawnIndex = length + 1;

  sc.subgraphs[lnRSI].values[i] = value(qel.*study.rs, h);
  overbought.values[i] = 70.0f;
  oversold.values[i] = 30.0f;
  sc.subgraphs[lnCSH].values[i] = value(qel.*study.csh, h);
  sc.subgraphs[lnCSL].values[i] = value(qel.*study.csl, h);
  sc.subgraphs[lnMidline].values[i] = 50.0f;
  // The shaded zone has its own two lines, so these levels must stay equal to the 70 and 30 above.
  sc.subgraphs[lnFillTop].values[i] = 70.0f;
  sc.subgraphs[lnFillBottom].values[i] = 30.0f;
}

}  // namespace

void runRSIBandStudy(QelStudyInterface& sc, const RSIBandStudy& study) {
  if (sc.setDefaults) {
    declare(sc, study);
    return;
  }
  // Passed unchanged: the engine keeps the period it uses within its own limits.
  const int32_t length = sc.inputs[0].getInt();
  // The second callback captures locals by reference, so it is valid only until this function
  // returns.
  runOscStudy(
      sc, *study.family, length, [](int32_t) {},
      [&](int32_t h) { outputs(sc, study, length, h); });
}

}  // namespace qelstudy
