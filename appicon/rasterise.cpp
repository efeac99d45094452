#include "appicon/rasterise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace lumvex::appicon {

namespace {

uint8_t ChannelByte(double value) {
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// The mean of the samples of the pixel in column x of row y: the centres of the cells of
// an n x n grid laid over the pixel's square.
Rgb SamplePixel(const Picture& picture, int x, int y, int n) {
    Colour sum;
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            const Point sample{x + (column + 0.5) / n, y + (row + 0.5) / n};
            const Colour colour = picture(sample);
            sum.red += colour.red;
            sum.green += colour.green;
            sum.blue += colour.blue;
        }
    }
    const double count = static_cast<double>(n) * n;
    return {ChannelByte(sum.red / count), ChannelByte(sum.green / count),
            ChannelByte(sum.blue / count)};
}

}  // namespace

RgbImage Rasterise(const Picture& picture, int width, int height, int samples_per_axis) {
    const int n = std::max(samples_per_axis, 1);
    RgbImage image(width, height);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.Set(x, y, SamplePixel(picture, x, y, n));
        }
    }
    return image;
}

}  // namespace lumvex::appicon
