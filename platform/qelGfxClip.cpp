/*
 * Cuts segments, polygons and rectangles to the square from -kBound to kBound on both axes. The
 * functions keep no state; a caller that fills polygons goes through polygonToFill, which clips
 * only when some point is out of bounds. Calculations run in double and the resulting shapes go
 * back to float.
 */
#include "platform/qelGfxClip.h"

#include <algorithm>
#include <utility>

namespace qelgfx {

bool clipSegment(double ax, double ay, double bx, double by, double& t0, double& t1) {
  t0 = 0;
  t1 = 1;
  double dx = bx - ax, dy = by - ay;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {ax + kBound, kBound - ax, ay + kBound, kBound - ay};
  for (int i = 0; i < 4; ++i) {
    // Parallel to this edge: the segment is either wholly outside it or not limited by it.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    double t = q[i] / p[i];
    // Negative p means entering the box, positive leaving. From (0, 0) to (200000, 0), the right
    // edge gives t = 0.5, so 0 to 0.5 remains.
    if (p[i] < 0) t0 = std::max(t0, t);
    else t1 = std::min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

std::vector<PointF> clipPolygon(const PointF* pts, std::size_t n) {
  std::vector<std::pair<double, double>> poly;
  for (std::size_t i = 0; i < n; ++i) poly.emplace_back(pts[i].x, pts[i].y);
  for (int edge = 0; edge < 4 && !poly.empty(); ++edge) {
    auto inside = [edge](const std::pair<double, double>& v) {
      switch (edge) {
        case 0: return v.first >= -kBound;
        case 1: return v.first <= kBound;
        case 2: return v.second >= -kBound;
        default: return v.second <= kBound;
      }
    };
    // Called only when a and b lie on different sides of the edge, so the divisor is not zero.
    auto cross = [edge](const std::pair<double, double>& a, const std::pair<double, double>& b) {
      double lim = (edge == 0 || edge == 2) ? -kBound : kBound;
      double t = (edge < 2) ? (lim - a.first) / (b.first - a.first)
                            : (lim - a.second) / (b.second - a.second);
      return std::make_pair(a.first + t * (b.first - a.first), a.second + t * (b.second - a.second));
    };
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const auto& cur = poly[i];
      const auto& prev = poly[(i + poly.size() - 1) % poly.size()];
      bool ci = inside(cur), pi = inside(prev);
      if (ci) {
        if (!pi) out.push_back(cross(prev, cur));
        out.push_back(cur);
      } else if (pi) {
        out.push_back(cross(prev, cur));
      }
    }
    poly.swap(out);
  }
  std::vector<PointF> res;
  for (const auto& v : poly) res.emplace_back(float(v.first), float(v.second));
  return res;
}

RectF clampRect(const RectF& r) {
  // Sorting the corners handles negative sizes: x 10 with width -4 becomes x 6 with width 4.
  double x0 = std::min(r.x, r.right()), x1 = std::max(r.x, r.right());
  double y0 = std::min(r.y, r.bottom()), y1 = std::max(r.y, r.bottom());
  x0 = std::clamp(x0, -kBound, kBound);
  x1 = std::clamp(x1, -kBound, kBound);
  y0 = std::clamp(y0, -kBound, kBound);
  y1 = std::clamp(y1, -kBound, kBound);
  return RectF(float(x0), float(y0), float(x1 - x0), float(y1 - y0));
}

bool polygonToFill(const PointF*& pts, std::size_t& n, std::vector<PointF>& storage) {
  if (std::all_of(pts, pts + n, inBounds)) return true;
  storage = clipPolygon(pts, n);
  // Fewer than three points enclose no area.
  if (storage.size() < 3) return false;
  pts = storage.data();
  n = storage.size();
  return true;
}

}  // namespace qelgfx
