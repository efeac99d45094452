// Paths as UTF-8 text and back: the one place a std::string becomes a
// std::filesystem::path and a path becomes text.
//
// The project's strings are UTF-8 (command-line arguments, XML, messages, the engine's
// narrow interface). On Windows, libstdc++'s path(std::string) and path::string() go
// through the ANSI code page, which turns a name such as 中文安裝 into another name;
// the char8_t forms below convert as UTF-8 on every platform. On POSIX a path's bytes are
// kept as they are.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumvex::text {

// The path that UTF-8 `utf8` names.
std::filesystem::path PathFromUtf8(std::string_view utf8);

// `path` as UTF-8, for messages, XML and the engine's narrow interface.
std::string Utf8Of(const std::filesystem::path& path);

// The same with "/" between components on every platform, as patches name files.
std::string GenericUtf8Of(const std::filesystem::path& path);

}  // namespace lumvex::text
