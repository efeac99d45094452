// Conversion between the UTF-16 text the program holds and the UTF-8 text that the
// file system, libxml2 and the patch engine's narrow interface speak.
//
// Both directions validate their input: malformed text (an unpaired surrogate, a
// broken UTF-8 sequence) is refused rather than silently replaced, so a path can never
// name a different file than the one meant.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvex::text {

// UTF-16 to UTF-8; nullopt when `utf16` is not valid UTF-16.
std::optional<std::string> ToUtf8(std::u16string_view utf16);

// UTF-8 to UTF-16; nullopt when `utf8` is not valid UTF-8.
std::optional<std::u16string> ToUtf16(std::string_view utf8);

}  // namespace lumvex::text
