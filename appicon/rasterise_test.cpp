#include "appicon/rasterise.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumvex::appicon {
namespace {

constexpr Colour kBlack{0, 0, 0};
constexpr Colour kWhite{255, 255, 255};

// Black left of `edge_x`, white from it on.
Picture VerticalEdgeAt(double edge_x) {
    return [edge_x](Point point) { return point.x < edge_x ? kBlack : kWhite; };
}

// One pixel across an edge takes the share of its samples on each side.
TEST(RasteriseTest, MixesAnEdgePixelByTheAreaOnEachSide) {
    const struct {
        const char* name;
        double edge_x;
        int samples_per_axis;
        uint8_t grey;
    } cases[] = {
        {"edge through the middle", 0.5, 8, 128},  // 127.5, rounded to nearest
        {"a quarter black", 0.25, 8, 191},         // 255 * 6 / 8 = 191.25
        {"three quarters black", 0.75, 4, 64},     // 255 * 1 / 4 = 63.75
        {"edge on the pixel's left side", 0.0, 8, 255},
        {"edge on the pixel's right side", 1.0, 8, 0},
        {"one sample: the pixel's centre, white", 0.25, 1, 255},
        {"one sample: the pixel's centre, black", 0.75, 1, 0},
        {"no samples asked for count as one", 0.75, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RgbImage image = Rasterise(VerticalEdgeAt(c.edge_x), 1, 1, c.samples_per_axis);
        ASSERT_EQ(image.width(), 1);
        ASSERT_EQ(image.height(), 1);
        EXPECT_EQ(image.At(0, 0), (Rgb{c.grey, c.grey, c.grey}));
    }
}

// Every pixel samples its own square only: column x row y of a picture that is flat over
// each unit square comes out as that square's colour.
TEST(RasteriseTest, SamplesEachPixelWithinItsOwnSquare) {
    const Picture squares = [](Point point) {
        return Colour{std::floor(point.x) * 10, std::floor(point.y) * 10, 7};
    };
    const RgbImage image = Rasterise(squares, 5, 3, 4);
    ASSERT_EQ(image.width(), 5);
    ASSERT_EQ(image.height(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(image.At(x, y),
                      (Rgb{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10), 7}))
                << "at " << x << ", " << y;
        }
    }
}

TEST(RasteriseTest, ClampsColoursToAByte) {
    const Picture out_of_range = [](Point) { return Colour{-40, 300, 254.6}; };
    EXPECT_EQ(Rasterise(out_of_range, 1, 1, 2).At(0, 0), (Rgb{0, 255, 255}));
}

}  // namespace
}  // namespace lumvex::appicon
