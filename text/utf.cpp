/*
 * Wraps the utf8.h library so that malformed text gives nullopt: one direction catches the
 * library's exception, the other validates before converting.
 */
#include "text/utf.h"

#include <utf8.h>

#include <iterator>

namespace lumvex::text {

std::optional<std::string> ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    try {
        utf8::utf16to8(utf16.begin(), utf16.end(), std::back_inserter(out));
    } catch (const utf8::exception&) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::u16string> ToUtf16(std::string_view utf8) {
    if (!utf8::is_valid(utf8.begin(), utf8.end())) {
        return std::nullopt;
    }
    std::u16string out;
    // Enough for any input, as no character takes more UTF-16 units than UTF-8 bytes: three bytes
    // give one unit, four give two.
    out.reserve(utf8.size());
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(out));
    return out;
}

}  // namespace lumvex::text
