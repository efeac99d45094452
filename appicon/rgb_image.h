// A picture as 24-bit RGB pixels: three bytes a pixel (red, green, blue), rows from top
// to bottom, no padding between rows. What the icon is drawn into and what its file
// writer and the Qt patcher read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumvex::appicon {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class RgbImage {
  public:
    static constexpr int kBytesPerPixel = 3;

    // A black image; a negative size counts as 0.
    RgbImage(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    size_t bytes_per_row() const { return static_cast<size_t>(width_) * kBytesPerPixel; }

    // The pixel in column x of row y (0, 0 at the top left), both within the image.
    Rgb At(int x, int y) const;
    void Set(int x, int y, Rgb colour);

    // All rows, top to bottom.
    std::span<const uint8_t> bytes() const { return bytes_; }

  private:
    size_t OffsetOf(int x, int y) const;

    int width_;
    int height_;
    std::vector<uint8_t> bytes_;
};

}  // namespace lumvex::appicon
