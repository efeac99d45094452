// The program's UTF-16 text (std::u16string) as the wide text the Windows calls take
// (std::wstring: wchar_t is 16 bits there), and back. Unit for unit, nothing converted.
#pragma once

#include <string>
#include <string_view>

namespace lumvex {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide calls take UTF-16 text");

inline std::wstring ToWide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

inline std::u16string FromWide(std::wstring_view text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace lumvex
