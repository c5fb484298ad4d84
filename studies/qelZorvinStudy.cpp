// Zorvin bands on the price graph: 34-bar averages of the highs and lows pushed out by 144-bar
// averages of the bar range, scaled by 3.14 (outer) and 1.618 (inner). No engine, no state.
#include "studies/qelStudyDecl.h"

namespace {

using qelstudy::LineDecl;

constexpr int32_t kZorvinFirstDrawn = 197;
constexpr int32_t kRangeLength = 144;
constexpr int32_t kPriceLength = 34;

// These values index both the subgraphs and the rows of kZorvinLines, so the two orders must
// match.
enum ZorvinLine : int32_t { lnOuterU = 0, lnInnerU = 1, lnInnerL = 2, lnOuterL = 3 };
// Working arrays of line 0.
enum ZorvinWork : int32_t {
  wkWideRange = 0,
  wkNarrowRange = 1,
  wkWideAverage = 2,
  wkNarrowAverage = 3,
  wkHighAverage = 4,
  wkLowAverage = 5
};

const LineDecl kZorvinLines[4] = {
    {"OuterU", qelRGB(153, 203, 253), qelsdk::kDrawLine, 2},
    {"InnerU", qelRGB(255, 181, 181), qelsdk::kDrawLine, 1, qelsdk::kLineDash},
    {"InnerL", qelRGB(255, 181, 181), qelsdk::kDrawLine, 1, qelsdk::kLineDash},
    {"OuterL", qelRGB(153, 203, 253), qelsdk::kDrawLine, 2},
};

}  // namespace

// After the defaults call, each call computes one bar, sc.index: scaled ranges first, then their
// averages, then the bands.
QELSDK_STUDY(scsf_ZorvinSetup) {
  if (sc.setDefaults) {
    sc.graphName.set("Zorvin Bands");
    qelstudy::setDescription(sc, "Zorvin Bands %s");
    sc.graphRegion = 0;
    sc.autoLoop = 1;
    for (int32_t k = 0; k < 4; ++k) qelstudy::declareLine(sc.subgraphs[k], kZorvinLines[k]);
    return;
  }
  const int32_t i = sc.index;
  sc.firstDrawnIndex = kZorvinFirstDrawn;
  QelFloatArray* work = sc.subgraphs[0].extra;
  const float range = sc.high[i] - sc.low[i];
  // A bar from 100 to 110 has range 10, stored as 31.4 wide and 16.18 narrow.
  work[wkWideRange][i] = static_cast<float>(range * 3.14);
  work[wkNarrowRange][i] = static_cast<float>(range * 1.618);
  // The averages include bar i, so its scaled ranges must be stored before this.
  sc.simpleMovingAverage(work[wkWideRange], work[wkWideAverage], i, kRangeLength);
  sc.simpleMovingAverage(work[wkNarrowRange], work[wkNarrowAverage], i, kRangeLength);
  sc.simpleMovingAverage(sc.high, work[wkHighAverage], i, kPriceLength);
  sc.simpleMovingAverage(sc.low, work[wkLowAverage], i, kPriceLength);
  // Upper bands start from the average high, lower ones from the average low. With averages of 110
  // and 100 and a steady range of 10, the outer bands are 141.4 and 68.6, the inner 126.18 and
  // 83.82.
  sc.subgraphs[lnOuterU].values[i] = work[wkHighAverage][i] + work[wkWideAverage][i];
  sc.subgraphs[lnOuterL].values[i] = work[wkLowAverage][i] - work[wkWideAverage][i];
  sc.subgraphs[lnInnerU].values[i] = work[wkHighAverage][i] + work[wkNarrowAverage][i];
  sc.subgraphs[lnInnerL].values[i] = work[wkLowAverage][i] - work[wkNarrowAverage][i];
}
