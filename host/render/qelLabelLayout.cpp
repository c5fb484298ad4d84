#include "host/render/qelLabelLayout.h"

#include <algorithm>
#include <cmath>

namespace qelhost {

using qelgfx::PointF;
using qelgfx::RectF;

namespace {

constexpr float kGap = 1.0f;            // pixels kept between two labels
constexpr float kLegPenalty = 20.0f;    // a leg under a label costs as much as this many pixels moved

bool inside(const RectF& r, const RectF& plot) {
  return r.x >= plot.x && r.y >= plot.y && r.right() <= plot.right() && r.bottom() <= plot.bottom();
}

RectF grown(const RectF& r, float by) { return RectF(r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by); }

}  // namespace

bool labelsIntersect(const RectF& a, const RectF& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

bool segmentCrossesBox(const LabelSegment& s, const RectF& box) {
  // Liang-Barsky clipping of the segment against the box.
  double t0 = 0, t1 = 1;
  const double dx = double(s.b.x) - s.a.x, dy = double(s.b.y) - s.a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {double(s.a.x) - box.x, double(box.right()) - s.a.x, double(s.a.y) - box.y,
                       double(box.bottom()) - s.a.y};
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double t = q[k] / p[k];
    if (p[k] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

std::vector<RectF> placeLabels(const std::vector<RectF>& wanted, const RectF& plot,
                               const std::vector<LabelSegment>& avoid) {
  std::vector<RectF> placed;
  placed.reserve(wanted.size());
  std::vector<RectF> taken;  // the placed boxes with their gap
  std::vector<size_t> takenFrom;  // which wanted box each came from
  for (const RectF& want : wanted) {
    RectF best(want.x, want.y, 0, want.height);
    if (!(want.width > 0 && want.height > 0) || want.width > plot.width || want.height > plot.height) {
      placed.push_back(best);
      continue;
    }
    // Up or down first (zone labels keep to their column), then as far sideways as a label's
    // width either way; the nearest free place wins, one over a leg only when nothing else is near.
    float bestCost = INFINITY;
    const float xs[] = {0, -want.width * 0.6f, want.width * 0.6f, -want.width * 1.2f, want.width * 1.2f};
    const float maxDy = plot.height;
    for (float dyAbs = 0; dyAbs <= maxDy; dyAbs += 1.0f) {
      if (dyAbs > bestCost) break;  // every place from here on is further
      for (float sign : {-1.0f, 1.0f}) {
        if (dyAbs == 0 && sign > 0) continue;
        for (float dx : xs) {
          const float cost = dyAbs + 2 * std::fabs(dx);
          if (cost >= bestCost) continue;
          RectF r(want.x + dx, want.y + sign * dyAbs, want.width, want.height);
          // Kept inside the plot by sliding back in sideways, as a label at the edge would be.
          if (r.x < plot.x) r.x = plot.x;
          if (r.right() > plot.right()) r.x = plot.right() - r.width;
          if (!inside(r, plot)) continue;
          bool free = true;
          for (const RectF& t : taken)
            if (labelsIntersect(t, r)) {
              free = false;
              break;
            }
          if (!free) continue;
          float c = cost;
          // Stacked labels keep the order of their levels: one above another's level stays above.
          for (size_t t = 0; t < taken.size(); ++t) {
            const RectF& w = wanted[takenFrom[t]];
            const float wantOrder = want.y - w.y, placedOrder = r.y - taken[t].y;
            if (wantOrder * placedOrder < 0 && r.x < taken[t].right() && taken[t].x < r.right()) c += 2 * want.height;
          }
          for (const LabelSegment& s : avoid)
            if (segmentCrossesBox(s, r)) {
              c += kLegPenalty;
              break;
            }
          if (c < bestCost) {
            bestCost = c;
            best = r;
          }
        }
      }
    }
    if (!std::isfinite(bestCost)) best.width = 0;
    else {
      taken.push_back(grown(best, kGap));
      takenFrom.push_back(placed.size());
    }
    placed.push_back(best);
  }
  return placed;
}

}  // namespace qelhost
