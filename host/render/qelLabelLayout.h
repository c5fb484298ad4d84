#pragma once
// Label placement for the chart's drawings: every text the studies draw on the price graph is
// collected, then placed where it touches no other label and stays inside the plot, as near
// its wanted place as room allows; a moved label gets a leader line back to where it belongs.
#include <vector>

#include "platform/qelGraphics.h"

namespace qelhost {

struct LabelSegment {
  qelgfx::PointF a, b;
};

// Where each label goes, in the order given (the first placed first: give the most important
// first). A label that finds no room anywhere in the plot comes back with width 0.
// `avoid` holds lines a label should not cover (pattern legs): a place clear of them is
// preferred to a nearer one on them.
std::vector<qelgfx::RectF> placeLabels(const std::vector<qelgfx::RectF>& wanted, const qelgfx::RectF& plot,
                                       const std::vector<LabelSegment>& avoid);

// True when the boxes share any area (touching edges do not).
bool labelsIntersect(const qelgfx::RectF& a, const qelgfx::RectF& b);
// True when the segment crosses or lies in the box.
bool segmentCrossesBox(const LabelSegment& s, const qelgfx::RectF& box);

}  // namespace qelhost
