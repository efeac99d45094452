#include "appicon/geometry.h"

#include <algorithm>
#include <cstddef>

namespace lumvex::appicon {

namespace {

// Whether the edge from `a` to `b` crosses the horizontal ray from `point` to the right.
// An edge takes in its end of smaller y and leaves out the other, so a ray through a
// corner is counted once, and a horizontal edge never.
bool CrossesRayToTheRight(Point a, Point b, Point point) {
    if ((a.y > point.y) == (b.y > point.y)) {
        return false;
    }
    const double x_at_ray = a.x + (point.y - a.y) * (b.x - a.x) / (b.y - a.y);
    return point.x < x_at_ray;
}

}  // namespace

bool InsidePolygon(std::span<const Point> corners, Point point) {
    bool inside = false;
    for (size_t i = 0; i < corners.size(); ++i) {
        const Point& next = corners[(i + 1) % corners.size()];
        if (CrossesRayToTheRight(corners[i], next, point)) {
            inside = !inside;
        }
    }
    return inside;
}

bool RoundedRect::Contains(Point point) const {
    const double right = left + width;
    const double bottom = top + height;
    if (point.x < left || point.x >= right || point.y < top || point.y >= bottom) {
        return false;
    }
    // The nearest point of the rectangle shrunk by the radius: a point inside the
    // rectangle is outside the rounded one only near a corner, farther than the radius
    // from that corner's circle centre.
    const double r = std::min({radius, width / 2, height / 2});
    const double nearest_x = std::clamp(point.x, left + r, right - r);
    const double nearest_y = std::clamp(point.y, top + r, bottom - r);
    const double dx = point.x - nearest_x;
    const double dy = point.y - nearest_y;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace lumvex::appicon
