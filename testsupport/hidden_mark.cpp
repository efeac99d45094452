/*
 * Reads and sets the marks through file attributes on Windows, and elsewhere through an extended
 * attribute plus the permission bits. MarkedHiddenAlone can answer nullopt only in the POSIX half.
 */
#include "testsupport/hidden_mark.h"

#include <errno.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/xattr.h>
#endif

namespace lumvex::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

std::optional<bool> MarkedHiddenAlone(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // Other attributes are masked off first, so an archive bit does not matter, while hidden and
    // read-only together compare unequal.
    return (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) ==
           FILE_ATTRIBUTE_HIDDEN;
}

void MarkHiddenAndReadOnly(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        SetFileAttributesW(path.c_str(),
                           attributes | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    }
}

#else

constexpr char kDosAttributeName[] = "user.DOSATTRIB";

std::optional<bool> MarkedHiddenAlone(const fs::path& path) {
    char value[32];
    const ssize_t n = getxattr(path.c_str(), kDosAttributeName, value, sizeof value);
    if (n >= 0) {
        // getxattr returns a length and no terminator, so exactly n bytes are compared; "0x3"
        // gives false.
        return std::string(value, static_cast<size_t>(n)) == "0x2";
    }
    // ENODATA means that the file has no such attribute, which is a plain no; other errors give no
    // answer.
    if (errno == ENODATA) {
        return false;
    }
    return std::nullopt;
}

void MarkHiddenAndReadOnly(const fs::path& path) {
    // This must come before write permission goes, since setting a user attribute needs it. The
    // result is ignored, so the file becomes read-only even where the mark cannot be kept.
    setxattr(path.c_str(), kDosAttributeName, "0x3", 3, 0);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
}

#endif

}  // namespace lumvex::testing
