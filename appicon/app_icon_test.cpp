#include "appicon/app_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace lumvex::appicon {
namespace {

constexpr Rgb kTileTop{0x2f, 0x6f, 0xc4};
constexpr Rgb kTileBottom{0x12, 0x33, 0x6b};
constexpr Rgb kWhite{0xff, 0xff, 0xff};
constexpr Rgb kGreen{0x7f, 0xd8, 0x6a};

int Distance(Rgb a, Rgb b) {
    return std::max(
        {std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

// How far `pixel` lies from `under` towards `over` (0 all `under`, 1 all `over`), read on
// the channel where the two differ most.
double ShareOf(Rgb pixel, Rgb under, Rgb over) {
    const auto channel = [](Rgb rgb, int i) {
        return i == 0 ? rgb.red : i == 1 ? rgb.green : rgb.blue;
    };
    int widest = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::abs(channel(over, i) - channel(under, i)) >
            std::abs(channel(over, widest) - channel(under, widest))) {
            widest = i;
        }
    }
    return static_cast<double>(channel(pixel, widest) - channel(under, widest)) /
           (channel(over, widest) - channel(under, widest));
}

TEST(AppIconTest, IsOne32By32ImageOfThreeBytesAPixel) {
    const RgbImage icon = DrawAppIcon();
    EXPECT_EQ(icon.width(), 32);
    EXPECT_EQ(icon.height(), 32);
    EXPECT_EQ(icon.bytes_per_row(), 32u * 3);
    EXPECT_EQ(icon.bytes().size(), 32u * 32 * 3);
}

TEST(AppIconTest, ShowsTheArrowAndTheBarOnTheTile) {
    const struct {
        const char* name;
        int x;
        int y;
        Rgb colour;
        int tolerance;
    } probes[] = {
        {"arrow's shaft", 16, 8, kWhite, 0},
        {"arrow's head", 16, 16, kWhite, 0},
        {"first column of the shaft", 13, 6, kWhite, 0},
        {"last column of the shaft", 18, 6, kWhite, 0},
        {"top row of the shaft", 16, 4, kWhite, 0},
        {"bar", 16, 26, kGreen, 0},
        {"bar's top row", 16, 24, kGreen, 0},
        {"bar's bottom row", 16, 27, kGreen, 0},
        {"top left corner", 0, 0, kTileTop, 2},
        {"top right corner", 31, 0, kTileTop, 2},
        {"bottom left corner", 0, 31, kTileBottom, 2},
        {"bottom right corner", 31, 31, kTileBottom, 2},
    };
    const RgbImage icon = DrawAppIcon();
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_LE(Distance(icon.At(p.x, p.y), p.colour), p.tolerance);
    }
}

// Beside a shape's straight edges on pixel boundaries there is only tile: the shape
// covers no part of those pixels.
TEST(AppIconTest, LeavesTheTileBesideEdgesOnPixelBoundaries) {
    const struct {
        const char* name;
        int x;
        int y;
    } probes[] = {
        {"left of the shaft", 12, 6}, {"right of the shaft", 19, 6}, {"above the shaft", 16, 3},
        {"above the bar", 16, 23},    {"below the bar", 16, 28},
    };
    const RgbImage icon = DrawAppIcon();
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        // The tile's colour in this row is the one of the column at the left edge, where
        // nothing is drawn.
        EXPECT_EQ(icon.At(p.x, p.y), icon.At(0, p.y));
    }
}

// Pixels that an edge crosses mix the two sides' colours: the picture is anti-aliased.
TEST(AppIconTest, MixesColoursWhereAnEdgeCrossesAPixel) {
    const struct {
        const char* name;
        int x;
        int y;
        Rgb shape;
        double least_share;
        double most_share;
    } probes[] = {
        // x + y = 38 runs through the middle of the pixel.
        {"head's right slope", 20, 17, kWhite, 0.3, 0.7},
        // y - x = 6 too.
        {"head's left slope", 11, 17, kWhite, 0.3, 0.7},
        // The quarter circle about (6.5, 25.5) covers a little over half of the pixel.
        {"bar's rounded top left corner", 5, 24, kGreen, 0.35, 0.75},
        {"bar's rounded bottom right corner", 26, 27, kGreen, 0.35, 0.75},
    };
    const RgbImage icon = DrawAppIcon();
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        const Rgb tile = icon.At(0, p.y);
        const double share = ShareOf(icon.At(p.x, p.y), tile, p.shape);
        EXPECT_GT(share, p.least_share);
        EXPECT_LT(share, p.most_share);
    }
}

// The tile is a vertical gradient: every row of the left column is a little darker than
// the one above it, never lighter, by at most the gradient's step for one row.
TEST(AppIconTest, DarkensTheTileEvenlyDownwards) {
    const RgbImage icon = DrawAppIcon();
    for (int y = 1; y < icon.height(); ++y) {
        SCOPED_TRACE(y);
        const Rgb above = icon.At(0, y - 1);
        const Rgb here = icon.At(0, y);
        EXPECT_LE(here.red, above.red);
        EXPECT_LE(here.green, above.green);
        EXPECT_LE(here.blue, above.blue);
        EXPECT_LE(Distance(here, above), 4);
    }
    EXPECT_GT(Distance(icon.At(0, 0), icon.At(0, 31)), 80);
}

}  // namespace
}  // namespace lumvex::appicon
