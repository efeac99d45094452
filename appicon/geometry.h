// The shapes the icon is made of, as regions of the plane: which points lie inside.
// Coordinates are in pixels, x to the right and y downwards, (0, 0) the top left corner
// of the top left pixel.
#pragma once

#include <span>

namespace lumvex::appicon {

struct Point {
    double x = 0;
    double y = 0;
};

// Whether `point` lies inside the closed polygon through `corners` (the last joined back
// to the first), by the even-odd rule. A point on an edge counts on one side only, the
// same for the two polygons that share that edge.
bool InsidePolygon(std::span<const Point> corners, Point point);

// A rectangle with its corners rounded to quarter circles of `radius` (a radius above
// half the shorter side counts as half of it).
struct RoundedRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double radius = 0;

    bool Contains(Point point) const;
};

}  // namespace lumvex::appicon
