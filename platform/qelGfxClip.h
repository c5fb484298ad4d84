#pragma once
// Geometry cut to a box before it reaches a rasteriser. Cairo keeps coordinates in 24.8 fixed
// point and GDI+ hands them to integer GDI paths, so a wild coordinate (a price far off the
// axis) could wrap around and draw across the surface.
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/qelGraphics.h"

namespace qelgfx {

constexpr double kBound = 100000.0;

inline bool inBounds(PointF p) { return std::fabs(p.x) <= kBound && std::fabs(p.y) <= kBound; }

// Liang-Barsky: the part of segment a-b inside the box, as parameters t0..t1.
bool clipSegment(double ax, double ay, double bx, double by, double& t0, double& t1);

// Sutherland-Hodgman against the box. The edges it adds run along the box, so every point
// inside keeps its winding number and both fill rules give the same inside.
std::vector<PointF> clipPolygon(const PointF* pts, std::size_t n);

// Points a polygon fill should use: `pts`/`n` as given when all lie in the box, else pointed at
// the clipped polygon kept in `storage`. False when nothing of the polygon is left to fill.
bool polygonToFill(const PointF*& pts, std::size_t& n, std::vector<PointF>& storage);

// The rectangle with positive size, its corners clamped to the box.
RectF clampRect(const RectF& r);

}  // namespace qelgfx
