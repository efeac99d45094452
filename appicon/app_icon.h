// The application icon of both patcher windows, drawn by the project's own code with the
// standard library only: the Qt patcher wraps these pixels in its window icon, and the
// Windows build writes them to the .ico of its resources with make-app-icon.
//
// A deep blue tile, lighter at the top, with a white arrow coming down onto a green bar:
// something arriving and being put in place.
#pragma once

#include "appicon/rgb_image.h"

namespace lumvex::appicon {

// The icon's width and height, in pixels.
inline constexpr int kAppIconSize = 32;

// The icon: kAppIconSize x kAppIconSize pixels, 24-bit colour, edges anti-aliased.
RgbImage DrawAppIcon();

}  // namespace lumvex::appicon
