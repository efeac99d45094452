// The icon's rasteriser: turns a picture given as a colour at every point of the plane
// into pixels, anti-aliased by supersampling. Each pixel takes the mean colour of a grid
// of samples spread evenly over its square, so an edge crossing a pixel leaves a mix of
// the colours on its two sides, in proportion to the area each one covers.
#pragma once

#include <functional>

#include "appicon/geometry.h"
#include "appicon/rgb_image.h"

namespace lumvex::appicon {

// A colour with channels from 0 to 255, not yet rounded to a pixel's bytes.
struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
};

inline Colour ColourOf(Rgb rgb) {
    return {static_cast<double>(rgb.red), static_cast<double>(rgb.green),
            static_cast<double>(rgb.blue)};
}

// The colour `t` of the way from `from` to `to` (t from 0 to 1).
inline Colour Mix(Colour from, Colour to, double t) {
    return {from.red + (to.red - from.red) * t, from.green + (to.green - from.green) * t,
            from.blue + (to.blue - from.blue) * t};
}

// The colour of a picture at a point (geometry.h's coordinates).
using Picture = std::function<Colour(Point)>;

// `picture` over the pixels of a width x height image, each pixel the mean of
// samples_per_axis x samples_per_axis samples (at least 1).
RgbImage Rasterise(const Picture& picture, int width, int height, int samples_per_axis);

}  // namespace lumvex::appicon
