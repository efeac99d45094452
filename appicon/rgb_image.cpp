/*
 * Keeps all pixels in one zero-filled byte vector, which At and Set index through OffsetOf.
 */
#include "appicon/rgb_image.h"

#include <algorithm>

namespace lumvex::appicon {

// bytes_ has to stay declared after width_ and height_, because its size is computed from both.
RgbImage::RgbImage(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bytes_(bytes_per_row() * static_cast<size_t>(height_)) {}

size_t RgbImage::OffsetOf(int x, int y) const {
    return static_cast<size_t>(y) * bytes_per_row() + static_cast<size_t>(x) * kBytesPerPixel;
}

Rgb RgbImage::At(int x, int y) const {
    const uint8_t* pixel = &bytes_[OffsetOf(x, y)];
    return {pixel[0], pixel[1], pixel[2]};
}

void RgbImage::Set(int x, int y, Rgb colour) {
    uint8_t* pixel = &bytes_[OffsetOf(x, y)];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

}  // namespace lumvex::appicon
