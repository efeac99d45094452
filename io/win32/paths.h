// Inside io on Windows: paths. io's paths are UTF-8 with '/' or '\' between components;
// Windows gets them as UTF-16 in the "\\?\" form, which has no length limit of 260
// characters and is used as it is, with no code page and no rewriting of names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvex::io::win32 {

// The UTF-16 form of UTF-8 `text`; nullopt with errno EILSEQ when it is not UTF-8.
std::optional<std::wstring> Widen(std::string_view text);

// The UTF-8 form of UTF-16 `text` (an unpaired surrogate becomes U+FFFD).
std::string Narrow(std::wstring_view text);

// The full "\\?\" path of `path`, absolute or from the process's current folder (a
// "\\server\share" path becomes "\\?\UNC\server\share"). nullopt with errno set.
std::optional<std::wstring> FullPath(std::string_view path);

// True for one component of a path: not empty, not "." or "..", no '/', '\' or ':'.
bool IsOneComponent(std::string_view name);

// The path of `name` in the folder open as `dir` (its remembered path, "\", `name`), or
// FullPath(name) for io::kCurrentFolder. nullopt with errno set: EBADF for a descriptor
// that is not a folder, EINVAL for a name that is not one component.
std::optional<std::wstring> PathAt(int dir, const char* name);

// The folder that holds the full path `path` (no trailing separator).
std::wstring ParentOf(const std::wstring& path);

}  // namespace lumvex::io::win32
