#include "appicon/ico_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "appicon/app_icon.h"

namespace lumvex::appicon {
namespace {

// Reads an icon file's fields back as a resource compiler would, at their offsets.
class IcoReader {
  public:
    explicit IcoReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    uint32_t U8(size_t at) const { return bytes_.at(at); }
    uint32_t U16(size_t at) const { return U8(at) | U8(at + 1) << 8; }
    uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }

    // The image's header starts where the directory entry says.
    size_t Image() const { return U32(18); }
    int Width() const { return static_cast<int>(U32(Image() + 4)); }
    // The header's height counts the colour rows and the mask rows.
    int Height() const { return static_cast<int>(U32(Image() + 8)) / 2; }
    size_t ColourRowBytes() const { return (static_cast<size_t>(Width()) * 3 + 3) / 4 * 4; }
    size_t Colours() const { return Image() + U32(Image()); }
    size_t Mask() const { return Colours() + ColourRowBytes() * static_cast<size_t>(Height()); }

    // The pixel in column x of row y counted from the top: rows are stored bottom-up,
    // blue, green, red.
    Rgb Pixel(int x, int y) const {
        const size_t at = Colours() + ColourRowBytes() * static_cast<size_t>(Height() - 1 - y) +
                          static_cast<size_t>(x) * 3;
        return {static_cast<uint8_t>(U8(at + 2)), static_cast<uint8_t>(U8(at + 1)),
                static_cast<uint8_t>(U8(at))};
    }

  private:
    const std::vector<uint8_t>& bytes_;
};

// An image in which every pixel has a colour of its own: red its column, green its row.
RgbImage Pattern(int width, int height) {
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.Set(x, y,
                      {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                       static_cast<uint8_t>(1 + x * 3 + y * 7)});
        }
    }
    return image;
}

TEST(IcoFileTest, HoldsOneTwentyFourBitImageWithAnOpaqueMask) {
    const struct {
        int width;
        int height;
        size_t file_size;  // 22 of directory, 40 of header, the padded rows and mask rows
        uint32_t entry_width;
        uint32_t entry_height;
    } cases[] = {
        {32, 32, 22 + 40 + 96 * 32 + 4 * 32, 32, 32},
        {5, 3, 22 + 40 + 16 * 3 + 4 * 3, 5, 3},     // 15-byte rows padded to 16
        {33, 2, 22 + 40 + 100 * 2 + 8 * 2, 33, 2},  // a 5-byte mask row padded to 8
        {256, 1, 22 + 40 + 768 + 32, 0, 1},         // 256 is stored as 0
        {1, 256, 22 + 40 + 4 * 256 + 4 * 256, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        const RgbImage image = Pattern(c.width, c.height);
        const std::optional<std::vector<uint8_t>> bytes = IcoFileBytes(image);
        ASSERT_TRUE(bytes);
        ASSERT_EQ(bytes->size(), c.file_size);
        const IcoReader ico(*bytes);
        // The directory and its one entry.
        EXPECT_EQ(ico.U16(0), 0u);  // reserved
        EXPECT_EQ(ico.U16(2), 1u);  // an icon
        EXPECT_EQ(ico.U16(4), 1u);  // one image
        EXPECT_EQ(ico.U8(6), c.entry_width);
        EXPECT_EQ(ico.U8(7), c.entry_height);
        EXPECT_EQ(ico.U8(8), 0u);    // no palette
        EXPECT_EQ(ico.U8(9), 0u);    // reserved
        EXPECT_EQ(ico.U16(10), 1u);  // planes
        EXPECT_EQ(ico.U16(12), 24u);
        EXPECT_EQ(ico.U32(14), c.file_size - 22);  // the image's size
        EXPECT_EQ(ico.U32(18), 22u);               // where it starts
        // The bitmap's header.
        EXPECT_EQ(ico.U32(22), 40u);
        EXPECT_EQ(ico.U32(26), static_cast<uint32_t>(c.width));
        EXPECT_EQ(ico.U32(30), static_cast<uint32_t>(c.height) * 2);
        EXPECT_EQ(ico.U16(34), 1u);   // planes
        EXPECT_EQ(ico.U16(36), 24u);  // bits a pixel
        EXPECT_EQ(ico.U32(38), 0u);   // uncompressed
        EXPECT_EQ(ico.U32(42), c.file_size - 22 - 40);
        for (size_t at = 46; at < 62; ++at) {
            EXPECT_EQ(ico.U8(at), 0u) << "header byte " << at;
        }
        // Every pixel back, the padding after each row zero, the mask all zero.
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(ico.Pixel(x, y), image.At(x, y)) << "at " << x << ", " << y;
            }
        }
        for (int row = 0; row < c.height; ++row) {
            const size_t start = ico.Colours() + ico.ColourRowBytes() * static_cast<size_t>(row);
            for (size_t at = start + static_cast<size_t>(c.width) * 3;
                 at < start + ico.ColourRowBytes(); ++at) {
                ASSERT_EQ(ico.U8(at), 0u) << "padding of row " << row;
            }
        }
        for (size_t at = ico.Mask(); at < bytes->size(); ++at) {
            ASSERT_EQ(ico.U8(at), 0u) << "mask byte " << at;
        }
    }
}

// The icon's bar, at column 16 of row 26: the sixth row from the bottom of the bitmap,
// after the directory (22 bytes), the header (40) and five rows of 96 bytes.
TEST(IcoFileTest, StoresTheAppIconBottomUpInBlueGreenRedOrder) {
    const RgbImage icon = DrawAppIcon();
    const std::optional<std::vector<uint8_t>> bytes = IcoFileBytes(icon);
    ASSERT_TRUE(bytes);
    const size_t at = 22 + 40 + 5 * 96 + 16 * 3;
    const Rgb bar = icon.At(16, 26);
    ASSERT_EQ(bar, (Rgb{0x7f, 0xd8, 0x6a}));
    EXPECT_EQ(bytes->at(at), bar.blue);
    EXPECT_EQ(bytes->at(at + 1), bar.green);
    EXPECT_EQ(bytes->at(at + 2), bar.red);
    EXPECT_EQ(IcoReader(*bytes).Pixel(0, 0), icon.At(0, 0));
    EXPECT_EQ(IcoReader(*bytes).Pixel(31, 31), icon.At(31, 31));
}

TEST(IcoFileTest, RefusesSidesAnIconCannotHave) {
    const struct {
        int width;
        int height;
    } cases[] = {{0, 32}, {32, 0}, {257, 1}, {1, 257}, {-1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        EXPECT_FALSE(IcoFileBytes(RgbImage(c.width, c.height)));
    }
}

}  // namespace
}  // namespace lumvex::appicon
