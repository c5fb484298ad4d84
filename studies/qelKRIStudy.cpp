// Kirrane index in a region of its own, with its reference levels and the shaded 11.3..88.6 zone.
#include "studies/qelOscStudy.h"

namespace {

using qelstudy::LineDecl;

constexpr int32_t kKRIPeriod = 13;
// With period 13 the engine's first value belongs to bar 20.
constexpr int32_t kKRIFirstDrawn = 20;

constexpr int32_t kLines = 8;
const LineDecl kKRILines[kLines] = {
    {"KRI", qelRGB(0, 128, 192), qelsdk::kDrawLine, 2},
    {"Overbought", qelRGB(255, 0, 0), qelsdk::kDrawLine, 4},
    {"Oversold", qelRGB(0, 128, 0), qelsdk::kDrawLine, 4},
    {"Upper Band", qelRGB(64, 224, 208), qelsdk::kDrawLine, 5},
    {"Lower Band", qelRGB(64, 224, 208), qelsdk::kDrawLine, 5, -1, 1},  // the 0 line is drawn
    {"Midline", qelRGB(64, 224, 208), qelsdk::kDrawLine, 1},
    {"Fill Top", qelRGB(128, 128, 128), qelsdk::kDrawFillTop, 1},
    {"Fill Bottom", qelRGB(128, 128, 128), qelsdk::kDrawFillBottom, 1},
};
// Lines 1 to 7 are fixed levels.
constexpr float kKRILevels[kLines] = {0.0f, 88.6f, 11.3f, 100.0f, 0.0f, 50.0f, 88.6f, 11.3f};

}  // namespace

QELSDK_STUDY(scsf_KRISetup) {
  if (sc.setDefaults) {
    qelstudy::declareOscStudy(sc, "KRI", "Kirrane %s", 1);
    for (int32_t k = 0; k < kLines; ++k) qelstudy::declareLine(sc.subgraphs[k], kKRILines[k]);
    return;
  }
  qelstudy::runOscStudy(
      sc, qelstudy::kKRIFamily, kKRIPeriod, [](int32_t) {},
      [&sc](int32_t h) {
        const int32_t i = sc.index;
        sc.firstDrawnIndex = kKRIFirstDrawn;
        sc.subgraphs[0].values[i] =
            static_cast<float>(qelplug::callBound(qelplug::qel.getKRI, QEL_KRI_FAILURE, h));
        for (int32_t k = 1; k < kLines; ++k) sc.subgraphs[k].values[i] = kKRILevels[k];
      });
}
