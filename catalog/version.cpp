/*
 * Turns dotted text into the three components and compares versions by them. The parser cuts the
 * text into tokens and hands each non-empty one to a reader that cannot fail, so every text is
 * accepted. Both comparisons use the components and ignore the stored text.
 */
#include <cstdint>
#include <limits>

#include "catalog/catalog.h"

namespace lumvex {
namespace {

bool IsLeadingSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Reads one token as a signed decimal number, saturating at the int32 bounds.
int32_t TokenToInt(std::u16string_view token) {
    size_t i = 0;
    while (i < token.size() && IsLeadingSpace(token[i])) {
        ++i;
    }
    bool negative = false;
    if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) {
        negative = token[i] == u'-';
        ++i;
    }
    // Accumulate the magnitude in 64 bits and stop growing once it is past any bound.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    // Kept unsigned by sign until the end, so that 2147483648 can still become the int32 minimum
    // when negated.
    int64_t magnitude = 0;
    for (; i < token.size() && IsAsciiDigit(token[i]); ++i) {
        // Further digits are consumed but not added. A magnitude of at most 2147483648 grows to at
        // most 21474836489 in one step, so 64 bits cannot overflow however long the token is.
        if (magnitude <= kLimit) {
            magnitude = magnitude * 10 + (token[i] - u'0');
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

}  // namespace

void ParseVersionString(SPatchVersion& version, std::u16string_view text) {
    int32_t* const components[] = {&version.nMajor, &version.nMinor, &version.nBuild};
    size_t next_component = 0;
    size_t pos = 0;
    while (pos < text.size() && next_component < 3) {
        const size_t dot = text.find(u'.', pos);
        const size_t end = dot == std::u16string_view::npos ? text.size() : dot;
        // Two dots in a row, or a leading one, give an empty piece, which must not use up a
        // component.
        if (end > pos) {
            *components[next_component++] = TokenToInt(text.substr(pos, end - pos));
        }
        // Without a further dot this is one past the text's length; the loop condition stops
        // before it is used.
        pos = end + 1;
    }
    version.strVer.assign(text);
}

bool IsNewerThan(const SPatchVersion& a, const SPatchVersion& b) {
    if (a.nMajor != b.nMajor) {
        return a.nMajor > b.nMajor;
    }
    if (a.nMinor != b.nMinor) {
        return a.nMinor > b.nMinor;
    }
    return a.nBuild > b.nBuild;
}

bool ReachesBaseline(const SPatchVersion& installed, const SPatchVersion& baseline) {
    return installed.nMajor >= baseline.nMajor && installed.nMinor >= baseline.nMinor &&
           installed.nBuild >= baseline.nBuild;
}

}  // namespace lumvex
