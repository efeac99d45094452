#include "appicon/app_icon.h"

#include <cstring>

#include "app/app.h"

namespace lumvex {

// The drawing both patchers share (appicon/app_icon.h), row by row into a QImage of the
// same 24-bit layout.
QImage MakeApplicationIconImage() {
    const appicon::RgbImage pixels = appicon::DrawAppIcon();
    QImage image(pixels.width(), pixels.height(), QImage::Format_RGB888);
    const size_t row_bytes = pixels.bytes_per_row();
    for (int y = 0; y < pixels.height(); ++y) {
        std::memcpy(image.scanLine(y), pixels.bytes().data() + static_cast<size_t>(y) * row_bytes,
                    row_bytes);
    }
    return image;
}

}  // namespace lumvex
