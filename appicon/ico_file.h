// Windows icon files (.ico) as the resource compiler reads them: the one place that
// knows their layout.
//
// The file holds one image: a 6-byte directory header (reserved 0, type 1 for an icon,
// 1 image), one 16-byte directory entry (width and height, 0 standing for 256; no
// palette; 1 plane; 24 bits a pixel; the size and offset of the image), then the image
// as a device-independent bitmap: a 40-byte BITMAPINFOHEADER whose height counts the
// colour rows and the mask rows together (twice the icon's), the colour rows bottom-up,
// three bytes a pixel in the order blue, green, red, each row padded with zeros to a
// multiple of 4 bytes, then the transparency mask, one bit a pixel, bottom-up, rows
// padded to 4 bytes, all zero: every pixel opaque. All numbers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "appicon/rgb_image.h"

namespace lumvex::appicon {

// The largest width or height an icon file can hold.
inline constexpr int kLargestIconSide = 256;

// The bytes of an icon file holding `image`; nothing when a side of it is 0 or larger
// than kLargestIconSide.
std::optional<std::vector<uint8_t>> IcoFileBytes(const RgbImage& image);

}  // namespace lumvex::appicon
