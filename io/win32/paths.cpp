/*
 * Converts paths between io's UTF-8 and the UTF-16 that Win32 calls take. A path from the current
 * folder is widened, made absolute and then prefixed; a name in an open folder is checked as one
 * component and appended to that folder's path. Conversions that can fail return nullopt, and no
 * state is kept between calls.
 */
#include "io/win32/paths.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "io/io.h"
#include "io/win32/errors.h"
#include "io/win32/handles.h"

namespace lumvex::io::win32 {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

}  // namespace

std::optional<std::wstring> Widen(std::string_view text) {
    if (text.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(text.size());
    const int wide_size =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    // The length is passed explicitly, so the count includes no terminator; for non-empty text, 0
    // can only mean failure.
    if (wide_size <= 0) {
        errno = EILSEQ;
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(wide_size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_size);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int narrow_size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(std::max(narrow_size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), narrow_size, nullptr,
                        nullptr);
    return narrow;
}

std::optional<std::wstring> FullPath(std::string_view path) {
    auto wide = Widen(path);
    if (!wide) {
        return std::nullopt;
    }
    if (wide->empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::replace(wide->begin(), wide->end(), L'/', L'\\');
    // Already in the long form: only its slashes are changed, and "." or ".." in it stay
    // unresolved.
    if (wide->starts_with(kLongPrefix)) {
        return wide;
    }
    // Makes it absolute (from the current folder) and resolves "." and "..", which the
    // "\\?\" form would take as names.
    const DWORD size = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        FailWithLastError();
        return std::nullopt;
    }
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide->c_str(), size, full.data(), nullptr);
    // The first call's size counts the terminator, the second's length does not: "C:\b" gives 5,
    // then 4. A length of 5 or more would mean the path outgrew the buffer between the calls.
    if (length == 0 || length >= size) {
        FailWithLastError();
        return std::nullopt;
    }
    full.resize(length);
    if (full.starts_with(L"\\\\")) {
        // Dropping the two leading backslashes turns "\\server\share\f" into
        // "\\?\UNC\server\share\f".
        return std::wstring(kLongUncPrefix) + full.substr(2);
    }
    return std::wstring(kLongPrefix) + full;
}

bool IsOneComponent(std::string_view name) {
    // A colon would name a drive or an alternate data stream.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::wstring> PathAt(int dir, const char* name) {
    if (dir == kCurrentFolder) {
        return FullPath(name);
    }
    if (!IsOneComponent(name)) {
        errno = *name == '\0' ? ENOENT : EINVAL;
        return std::nullopt;
    }
    const auto folder = FolderPathOf(dir);
    auto wide = folder ? Widen(name) : std::nullopt;
    if (!wide) {
        return std::nullopt;
    }
    return *folder + L"\\" + *wide;
}

// Cuts at the last backslash, so "\\?\C:\a" gives "\\?\C:".
std::wstring ParentOf(const std::wstring& path) {
    const size_t separator = path.rfind(L'\\');
    return separator == std::wstring::npos ? path : path.substr(0, separator);
}

}  // namespace lumvex::io::win32
