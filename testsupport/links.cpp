/*
 * Makes a link through CreateSymbolicLinkW on Windows, where a refusal returns false, and through
 * create_symlink elsewhere, where a failure throws.
 */
#include "testsupport/links.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumvex::testing {

namespace fs = std::filesystem;

#ifdef _WIN32

bool MakeSymbolicLink(const fs::path& target, const fs::path& link) {
    // Used only to look at the target: for the link "a/l" to "b" it is "a/b". The link itself
    // stores the target as given.
    const fs::path resolved = target.is_absolute() ? target : link.parent_path() / target;
    std::error_code ignored;
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows fixes whether a link is for a file or a folder when it is made, so a target that
    // does not exist yet gets a file link.
    if (fs::is_directory(resolved, ignored)) {
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    }
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
        return false;
    }
    // Made, or only said to be.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

#else

bool MakeSymbolicLink(const fs::path& target, const fs::path& link) {
    fs::create_symlink(target, link);
    return true;
}

#endif

}  // namespace lumvex::testing
