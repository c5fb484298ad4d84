#pragma once
// Drawing of the pattern study's three buffers: point labels, fills, legs, ratio lines and
// ratio labels of each visible pattern, then its zone lines (qelZoneLines.h).
//
// The paint takes everything it reads as arguments (PaintView), so it can run on a recording
// device context with hand-made entries; paintStudyPatterns builds the view from the study.
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "plugin/qelBinding.h"
#include "platform/qelGraphics.h"
#include "plugin/qelPatternEntry.h"
#include "sdk/qelsdk.h"

namespace qelplug {

// The study inputs the paint reads (colours are host words 0x00BBGGRR).
struct PaintSettings {
  int32_t showABCD = 1;          // input 2
  int32_t showShark = 1;         // input 7
  int32_t show50 = 1;            // input 8
  int32_t zoneExtension = 10;    // input 20
  int32_t targetExtension = 10;  // input 21
  int32_t fill = 1;              // input 25
  int32_t fillOpacity = 15;      // input 26
  int32_t terminalFontSize = 22; // input 27
  QelColour bullLeg = 0, bearLeg = 0, pendingLeg = 0, potentialLeg = 0;  // inputs 28 to 31
  float legThickness = 2.5f;                                             // input 32
  QelColour confirmedRatioLine = 0, pendingRatioLine = 0, potentialRatioLine = 0;  // 33 to 35
  float ratioLineThickness = 1.5f;                                                 // input 36
  QelColour confirmedLabel = 0, pendingLabel = 0, potentialLabel = 0;              // 37 to 39
  int32_t labelFontSize = 9;                                                       // input 40
  QelColour confirmedRatioLabel = 0, pendingRatioLabel = 0, potentialRatioLabel = 0;  // 41 to 43
  int32_t ratioFontSize = 7;                                                          // input 44
  QelColour zoneBull = 0, zoneBear = 0;  // inputs 45, 46
  float zoneThickness = 2.5f;            // input 47
  QelColour zoneText = 0;                // input 48
  int32_t zoneFontSize = 9;              // input 49
  int32_t reverseLabels = 0;             // input 50
  int32_t reverseOpacity = 160;          // input 51
  int32_t verticalLine = 0;              // input 52
  int32_t autoExtend = 0;                // input 54
};

// The study's defaults, as its defaults call declares them.
PaintSettings defaultPaintSettings();
// The current input values of a pattern study.
PaintSettings readPaintSettings(const QelStudyInterface& sc);

// Where engine bars and prices land on the device, and the bars the zone lines measure from.
struct ChartFrame {
  QelRect rect{0, 0, 0, 0};                   // the host's drawing rectangle
  int32_t startBar = 0;                       // host index of engine bar 0 (persistent integer 4)
  int32_t currentBar = 0;                     // host index i read during the paint
  int32_t decimals = 2;                       // price decimals of zone labels (persistent integer 6)
  std::function<int32_t(int32_t)> barToX;     // host bar index -> x pixel
  std::function<int32_t(float)> priceToY;     // price -> y pixel in region 0

  // x(b) of an engine bar and y(p) of a price; 0 without a conversion.
  int32_t x(int64_t engineBar) const;
  int32_t y(double price) const;
  // The current bar as an engine bar (i - start bar).
  int64_t currentEngineBar() const { return int64_t(currentBar) - startBar; }
};

struct PatternLists {
  const PatternEntry* confirmed = nullptr;
  int32_t confirmedCount = 0;  // persistent integer 11
  const PatternEntry* pending = nullptr;
  int32_t pendingCount = 0;    // persistent integer 12
  const PatternEntry* potential = nullptr;
  int32_t potentialCount = 0;  // persistent integer 14
};

// The engine's standard-ratio look-ups for ratio labels. Without an engine (or an export) the
// labels that need them are left out.
struct PrettyRatios {
  bool engine = false;  // persistent integer 1 >= 1
  int32_t handle = -1;
  FnPretty2 bcab = nullptr, cdbc = nullptr;
  FnPretty3 dedc = nullptr, deda = nullptr, baxa = nullptr;

  static PrettyRatios fromBinding(const QELBinding& b, int32_t handlePlusOne);
};

// The pattern a picture singles out (list 0 = none), and how the others are drawn then.
enum class OthersStyle { Normal = 0, Faint = 1, None = 2 };
struct PaintSelection {
  int32_t list = 0;
  double id = 0;
  OthersStyle others = OthersStyle::Normal;
};

struct PaintView {
  bool started = false;  // persistent integer 5
  PaintSelection selection;
  bool hostPlacesTexts = false;  // the host stacks overlapping labels apart: none is left out
  ChartFrame frame;
  PaintSettings in;
  PatternLists lists;
  PrettyRatios pretty;
};

// State of one paint: the label stacks at highs and lows (engine bar -> labels drawn there) and
// the end bar of the confirmed pattern drawn last, which the zone lines extend to.
struct PaintState {
  std::unordered_map<int32_t, int32_t> highLabels, lowLabels;
  int32_t lastDrawnEnd = 0;
};

// Truncation toward zero into int32, clamped at its ends (a price far off the chart can map to
// a y beyond int32 once a label is stacked on it).
inline int32_t truncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}

// Paints the three lists on a device context (the drawing layer's target).
void paintPatterns(qelgfx::DeviceContext* dc, const PaintView& view);

// The view of a pattern study during its drawing callback: persistent slots, buffers, inputs,
// the region-0 conversions and the bound look-ups.
PaintView paintViewOf(QelStudyInterface& sc, const QELBinding& binding);

// The drawing callback's work: paints the study's patterns on the host's device context.
void paintStudyPatterns(QelStudyInterface& sc, void* deviceContext, const QELBinding& binding);

}  // namespace qelplug
