#include "appicon/ico_file.h"

#include <cstddef>

namespace lumvex::appicon {

namespace {

constexpr size_t kDirectorySize = 6;
constexpr size_t kEntrySize = 16;
constexpr size_t kInfoHeaderSize = 40;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kBitsPerPixel = 24;
constexpr uint32_t kUncompressed = 0;  // BI_RGB

// Rows of a bitmap start on 4-byte boundaries.
size_t PaddedRow(size_t bytes) {
    return (bytes + 3) / 4 * 4;
}

// Appends little-endian numbers to a file's bytes.
class LittleEndianWriter {
  public:
    explicit LittleEndianWriter(std::vector<uint8_t>& out) : out_(out) {}

    void U8(uint8_t value) { out_.push_back(value); }
    void U16(uint16_t value) {
        U8(static_cast<uint8_t>(value));
        U8(static_cast<uint8_t>(value >> 8));
    }
    void U32(uint32_t value) {
        U16(static_cast<uint16_t>(value));
        U16(static_cast<uint16_t>(value >> 16));
    }

  private:
    std::vector<uint8_t>& out_;
};

// The byte a directory entry stores for a side of 1 to 256 pixels.
uint8_t EntrySide(int side) {
    return side == kLargestIconSide ? 0 : static_cast<uint8_t>(side);
}

struct BitmapSizes {
    size_t colour_row;
    size_t mask_row;
    size_t colour;
    size_t mask;
    size_t total;  // the header, the colours and the mask
};

BitmapSizes SizesOf(const RgbImage& image) {
    BitmapSizes sizes{};
    const auto height = static_cast<size_t>(image.height());
    sizes.colour_row = PaddedRow(image.bytes_per_row());
    sizes.mask_row = PaddedRow((static_cast<size_t>(image.width()) + 7) / 8);
    sizes.colour = sizes.colour_row * height;
    sizes.mask = sizes.mask_row * height;
    sizes.total = kInfoHeaderSize + sizes.colour + sizes.mask;
    return sizes;
}

void WriteDirectory(LittleEndianWriter& out, const RgbImage& image, const BitmapSizes& sizes) {
    out.U16(0);  // reserved
    out.U16(kIconType);
    out.U16(1);  // images
    out.U8(EntrySide(image.width()));
    out.U8(EntrySide(image.height()));
    out.U8(0);   // colours in a palette: none
    out.U8(0);   // reserved
    out.U16(1);  // planes
    out.U16(kBitsPerPixel);
    out.U32(static_cast<uint32_t>(sizes.total));
    out.U32(static_cast<uint32_t>(kDirectorySize + kEntrySize));  // where the image starts
}

void WriteInfoHeader(LittleEndianWriter& out, const RgbImage& image, const BitmapSizes& sizes) {
    out.U32(static_cast<uint32_t>(kInfoHeaderSize));
    out.U32(static_cast<uint32_t>(image.width()));
    out.U32(static_cast<uint32_t>(image.height()) * 2);  // the colour rows and the mask's
    out.U16(1);                                          // planes
    out.U16(kBitsPerPixel);
    out.U32(kUncompressed);
    out.U32(static_cast<uint32_t>(sizes.colour + sizes.mask));
    out.U32(0);  // horizontal resolution: unstated
    out.U32(0);  // vertical resolution: unstated
    out.U32(0);  // palette colours used: none
    out.U32(0);  // important colours: all
}

void WriteColourRows(std::vector<uint8_t>& out, const RgbImage& image, const BitmapSizes& sizes) {
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            const Rgb pixel = image.At(x, y);
            out.insert(out.end(), {pixel.blue, pixel.green, pixel.red});
        }
        out.resize(out.size() + sizes.colour_row - image.bytes_per_row(), 0);
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> IcoFileBytes(const RgbImage& image) {
    const auto fits = [](int side) { return side >= 1 && side <= kLargestIconSide; };
    if (!fits(image.width()) || !fits(image.height())) {
        return std::nullopt;
    }
    const BitmapSizes sizes = SizesOf(image);
    std::vector<uint8_t> bytes;
    bytes.reserve(kDirectorySize + kEntrySize + sizes.total);
    LittleEndianWriter out(bytes);
    WriteDirectory(out, image, sizes);
    WriteInfoHeader(out, image, sizes);
    WriteColourRows(bytes, image, sizes);
    bytes.resize(bytes.size() + sizes.mask, 0);  // every pixel opaque
    return bytes;
}

}  // namespace lumvex::appicon
