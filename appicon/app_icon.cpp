#include "appicon/app_icon.h"

#include <array>

#include "appicon/geometry.h"
#include "appicon/rasterise.h"

namespace lumvex::appicon {

namespace {

// Samples per pixel along each axis: 64 samples give 65 levels of coverage on an edge.
constexpr int kSamplesPerAxis = 8;

constexpr Rgb kTileTop{0x2f, 0x6f, 0xc4};
constexpr Rgb kTileBottom{0x12, 0x33, 0x6b};
constexpr Rgb kArrowColour{0xff, 0xff, 0xff};
constexpr Rgb kBarColour{0x7f, 0xd8, 0x6a};

// A shaft from the top, then a head whose tip points down at the bar.
constexpr std::array<Point, 7> kArrow{
    {{13, 4}, {19, 4}, {19, 13}, {25, 13}, {16, 22}, {7, 13}, {13, 13}}};

constexpr RoundedRect kBar{.left = 5, .top = 24, .width = 22, .height = 4, .radius = 1.5};

// The tile's vertical gradient, from its top edge to its bottom edge.
Colour Tile(Point point) {
    return Mix(ColourOf(kTileTop), ColourOf(kTileBottom), point.y / kAppIconSize);
}

// The icon's colour at `point`: the tile, the arrow over it, the bar over both.
Colour IconAt(Point point) {
    if (kBar.Contains(point)) {
        return ColourOf(kBarColour);
    }
    if (InsidePolygon(kArrow, point)) {
        return ColourOf(kArrowColour);
    }
    return Tile(point);
}

}  // namespace

RgbImage DrawAppIcon() {
    return Rasterise(IconAt, kAppIconSize, kAppIconSize, kSamplesPerAxis);
}

}  // namespace lumvex::appicon
