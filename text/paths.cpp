/*
 * Converts by copying bytes into or out of a char8_t string, the type by which std::filesystem
 * knows text as UTF-8 whatever the system's code page.
 */
#include "text/paths.h"

namespace lumvex::text {

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string GenericUtf8Of(const std::filesystem::path& path) {
    const std::u8string utf8 = path.generic_u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace lumvex::text
