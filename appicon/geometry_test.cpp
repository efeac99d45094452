/*
 * Tests the shapes with tables of points, each row pairing a point with the answer the geometry
 * code must give. InsidePolygon is tried on three outlines, then on pairs of polygons that meet
 * along an edge; RoundedRect::Contains is tried near corners, straight sides and excluded edges.
 * The rows run in a loop under SCOPED_TRACE, so a failure names its row and the later rows still
 * run.
 */
#include "appicon/geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumvex::appicon {
namespace {

const std::vector<Point> kSquare{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
// A right-pointing triangle whose corner (4, 2) lies on the horizontal through its middle.
const std::vector<Point> kTriangle{{0, 0}, {4, 2}, {0, 4}};
// A shaft with a wider head below it: the notches beside the shaft are outside.
const std::vector<Point> kArrow{{13, 4}, {19, 4}, {19, 13}, {25, 13}, {16, 22}, {7, 13}, {13, 13}};

// From (1, 2) the ray touches the triangle's corner (4, 2). The edge (0, 0)-(4, 2) has no end with
// y above 2 and is skipped, the edge (4, 2)-(0, 4) crosses at x = 4 and flips the answer, and the
// left edge lies behind the point: one flip, inside. From (-1, 2) the left edge flips it as well,
// and the two cancel.
TEST(InsidePolygonTest, TellsInsideFromOutside) {
    const struct {
        const char* name;
        const std::vector<Point>& polygon;
        Point point;
        bool inside;
    } cases[] = {
        {"square's middle", kSquare, {2, 2}, true},
        {"right of the square", kSquare, {5, 2}, false},
        {"left of the square", kSquare, {-1, 2}, false},
        {"above the square", kSquare, {2, -0.5}, false},
        {"triangle, ray through its right corner", kTriangle, {1, 2}, true},
        {"left of the triangle, ray through an edge and a corner", kTriangle, {-1, 2}, false},
        {"arrow's shaft", kArrow, {16, 8}, true},
        {"arrow's head", kArrow, {16, 16}, true},
        {"notch left of the shaft", kArrow, {10, 8}, false},
        {"notch right of the shaft", kArrow, {22, 10}, false},
        {"below the tip", kArrow, {16, 23}, false},
        {"beside the tip", kArrow, {19, 20}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InsidePolygon(c.polygon, c.point), c.inside);
    }
}

// Two shapes meeting along an edge leave no gap and no overlap: a point on the shared
// edge belongs to exactly one of them.
TEST(InsidePolygonTest, SharedEdgeBelongsToOneSide) {
    const std::vector<Point> left{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    const std::vector<Point> right{{2, 0}, {4, 0}, {4, 2}, {2, 2}};
    const std::vector<Point> upper{{0, 0}, {2, 0}, {2, 1}, {0, 1}};
    const std::vector<Point> lower{{0, 1}, {2, 1}, {2, 2}, {0, 2}};
    const std::vector<Point> below_diagonal{{0, 0}, {2, 2}, {0, 2}};
    const std::vector<Point> above_diagonal{{0, 0}, {2, 0}, {2, 2}};
    const struct {
        const char* name;
        const std::vector<Point>& one;
        const std::vector<Point>& other;
        Point point;
    } cases[] = {
        {"vertical edge", left, right, {2, 1}},
        {"horizontal edge", upper, lower, {1, 1}},
        {"diagonal edge", below_diagonal, above_diagonal, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At (2, 1) the left square's crossings are at x = 2 and x = 0, neither beyond the point,
        // while the right one flips once at x = 4. EXPECT_NE leaves open which side owns the edge.
        EXPECT_NE(InsidePolygon(c.one, c.point), InsidePolygon(c.other, c.point));
    }
}

TEST(RoundedRectTest, CutsItsCornersToQuarterCircles) {
    // The top left circle is centred on (6.5, 25.5). Point (5.1, 24.1) is 1.4 from it on both
    // axes, and 3.92 exceeds the squared radius 2.25; (6, 25) gives 0.5 and stays in.
    const RoundedRect bar{.left = 5, .top = 24, .width = 22, .height = 4, .radius = 1.5};
    // Radius 5 on a 2 x 4 rectangle: rounded by half the shorter side, 1.
    const RoundedRect narrow{.left = 0, .top = 0, .width = 2, .height = 4, .radius = 5};
    const struct {
        const char* name;
        const RoundedRect& rect;
        Point point;
        bool inside;
    } cases[] = {
        {"middle", bar, {16, 26}, true},
        {"on the straight part of the left side", bar, {5.05, 26}, true},
        {"top edge above a corner's centre", bar, {6.5, 24.05}, true},
        {"cut off the top left corner", bar, {5.1, 24.1}, false},
        {"cut off the bottom right corner", bar, {26.9, 27.9}, false},
        {"inside the top left corner's arc", bar, {6, 25}, true},
        {"left of it", bar, {4.9, 26}, false},
        {"on its right edge", bar, {27, 26}, false},
        {"on its bottom edge", bar, {16, 28}, false},
        {"narrow: top edge in the middle", narrow, {1, 0.05}, true},
        {"narrow: cut off a corner", narrow, {0.1, 0.1}, false},
        {"narrow: straight side", narrow, {0.05, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rect.Contains(c.point), c.inside);
    }
}

}  // namespace
}  // namespace lumvex::appicon
