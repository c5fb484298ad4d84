// Kirrane signals on the price graph: arrows where the index crosses its 11.3 and 88.6 levels,
// and the engine's buy/sell dots on the bar whose candle decided them.
#include "studies/qelCrossDirection.h"
#include "studies/qelOscStudy.h"

namespace {

using qelstudy::LineDecl;

constexpr int32_t kKRIPeriod = 13;
constexpr int32_t kKRIFirstDrawn = 20;
constexpr float kOverbought = 88.6f;
constexpr float kOversold = 11.3f;
// Distances from the bar's extreme as fractions of its range, in single precision as the
// study has always drawn them.
constexpr float kDotOffset = 0.29999998f;
constexpr float kArrowOffset = 0.099999994f;

enum ArrowLine : int32_t { lnCrossUp = 0, lnCrossDown = 1, lnDotBearish = 2, lnDotBullish = 3 };
// Working arrays of line 0.
enum ArrowWork : int32_t { wkKRI = 0, wkOverbought = 1, wkOversold = 2 };

const LineDecl kArrowLines[4] = {
    {"Cross Up", qelRGB(255, 0, 255), qelsdk::kDrawArrowUp, 3},
    {"Cross Down", qelRGB(255, 0, 255), qelsdk::kDrawArrowDown, 3},
    {"KRI Dot Bearish", qelRGB(255, 165, 0), qelsdk::kDrawDiamond, 5},
    {"KRI Dot Bullish", qelRGB(255, 165, 0), qelsdk::kDrawDot, 5},
};

// The dot the engine decided on the candle of bar i - 1, drawn on that bar.
void placeDots(QelStudyInterface& sc, int32_t h) {
  const int32_t i = sc.index;
  QelFloatArray& bearish = sc.subgraphs[lnDotBearish].values;
  QelFloatArray& bullish = sc.subgraphs[lnDotBullish].values;
  const double dot = qelplug::callBound(qelplug::qel.getKRIDot, QEL_KRI_FAILURE, h);
  bearish[i] = 0.0f;
  bullish[i] = 0.0f;
  if (i < 1) return;
  const int32_t p = i - 1;
  const float s = kDotOffset * (sc.high[p] - sc.low[p]);
  bearish[p] = 0.0f;
  bullish[p] = 0.0f;
  if (dot > 0)
    bullish[p] = sc.low[p] - s;
  else if (dot < 0)
    bearish[p] = sc.high[p] + s;
}

// The arrows of bar i, re-evaluated on every call so they follow the live index.
void placeArrows(QelStudyInterface& sc, int32_t h) {
  const int32_t i = sc.index;
  sc.firstDrawnIndex = kKRIFirstDrawn;
  QelFloatArray* work = sc.subgraphs[0].extra;
  work[wkKRI][i] = static_cast<float>(qelplug::callBound(qelplug::qel.getKRI, QEL_KRI_FAILURE, h));
  work[wkOverbought][i] = kOverbought;
  work[wkOversold][i] = kOversold;

  QelFloatArray& up = sc.subgraphs[lnCrossUp].values;
  QelFloatArray& down = sc.subgraphs[lnCrossDown].values;
  const float g = kArrowOffset * (sc.high[i] - sc.low[i]);
  if (qelstudy::crossDirection(work[wkKRI], work[wkOversold], i) == -1) {
    up[i] = sc.low[i] - g;
    down[i] = 0.0f;
  } else if (qelstudy::crossDirection(work[wkKRI], work[wkOverbought], i) == 1) {
    down[i] = sc.high[i] + g;
    up[i] = 0.0f;
  } else {
    up[i] = 0.0f;
    down[i] = 0.0f;
  }
}

}  // namespace

QELSDK_STUDY(scsf_KRIArrowsSetup) {
  if (sc.setDefaults) {
    qelstudy::declareOscStudy(sc, "KRI Arrows", "Kirrane Arrows %s", 0);
    sc.includeInScale = 0;
    for (int32_t k = 0; k < 4; ++k) qelstudy::declareLine(sc.subgraphs[k], kArrowLines[k]);
    return;
  }
  qelstudy::runOscStudy(
      sc, qelstudy::kKRIFamily, kKRIPeriod, [&sc](int32_t h) { placeDots(sc, h); },
      [&sc](int32_t h) { placeArrows(sc, h); });
}
