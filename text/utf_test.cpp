/*
 * Checks that conversion keeps text exact both ways, refuses malformed input and returns empty
 * text as a value, not as nullopt.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

namespace lumvex::text {
namespace {

TEST(Utf, RoundTripsChineseAndSupplementaryCharacters) {
    const std::u16string original = u"更新完畢。 a/b 𠀀";
    const auto utf8 = ToUtf8(original);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, "更新完畢。 a/b 𠀀");
    EXPECT_EQ(ToUtf16(*utf8), original);
}

TEST(Utf, RefusesMalformedInput) {
    const char16_t lone_surrogate[] = {u'a', char16_t(0xD800), u'b'};
    EXPECT_FALSE(ToUtf8(std::u16string_view(lone_surrogate, 3)));
    // The first byte announces a two-byte sequence, but "(" cannot continue it.
    EXPECT_FALSE(ToUtf16("\xC3("));
    // A four-byte sequence cut off after three.
    EXPECT_FALSE(ToUtf16("\xF0\x9F\x98"));
}

TEST(Utf, EmptyTextIsValid) {
    EXPECT_EQ(ToUtf8(u""), "");
    EXPECT_EQ(ToUtf16(""), u"");
}

}  // namespace
}  // namespace lumvex::text
