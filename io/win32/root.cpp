// Paths resolved beneath a root folder on Windows: a walk that opens one component at a
// time and refuses any link (symbolic link, junction, mount point) on the way.
#include <cerrno>
#include <string>
#include <vector>

#include "io/io.h"
#include "io/win32/handles.h"
#include "io/win32/open.h"
#include "io/win32/paths.h"
#include "io/win32/table.h"

namespace lumvex::io {
namespace {

// Opens `relative` beneath the folder at `root_path`. Every folder on the way is opened
// (and refused when it is a link or not a folder) and held open without FILE_SHARE_DELETE
// until the last component is open, so that none of them can be renamed, removed or
// replaced by a link meanwhile: the path composed from them names what was checked. The
// root itself is held so for as long as the Root lives.
int OpenByComponentWalk(std::wstring path, std::string_view relative, OpenFlags flags) {
    std::vector<UniqueFd> walked;
    while (true) {
        const size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        auto wide = win32::IsOneComponent(name) ? win32::Widen(name) : std::nullopt;
        if (!wide) {
            errno = name.empty() ? ENOENT : errno == EILSEQ ? EILSEQ : EINVAL;
            return -1;
        }
        path += L"\\" + *wide;
        if (slash == std::string_view::npos) {
            return win32::OpenPath(path, flags);
        }
        UniqueFd folder(
            win32::OpenPath(path, kOpenLocate | kOpenFolder, win32::Sharing::kNoDelete));
        if (!folder.valid()) {
            return -1;
        }
        walked.push_back(std::move(folder));
        relative.remove_prefix(slash + 1);
    }
}

}  // namespace

void UseComponentWalkForTesting(bool) {
    // Windows always walks.
}

std::optional<Root> Root::Open(const std::string& path) {
    // Held so that the folder cannot be renamed or replaced while paths are resolved
    // beneath it by its path.
    const auto full = win32::FullPath(path);
    UniqueFd fd(full ? win32::OpenPath(*full, kOpenRead | kOpenFolder, win32::Sharing::kNoDelete)
                     : -1);
    if (!fd.valid()) {
        return std::nullopt;
    }
    return Root(std::move(fd));
}

UniqueFd Root::OpenBeneath(std::string_view relative, OpenFlags flags, Mode) const {
    flags &= ~kOpenFollowLink;  // no link is followed beneath a root
    const auto root_path = win32::FolderPathOf(fd_.get());
    if (!root_path) {
        return UniqueFd();
    }
    if ((flags & kOpenCreateNew) == 0) {
        return UniqueFd(OpenByComponentWalk(*root_path, relative, flags));
    }
    // An open that makes the file is the table's "CreateFileW".
    const std::string name(relative);
    return UniqueFd(win32::CreatingOpenWith(
        fd_.get(), name.c_str(), [&] { return OpenByComponentWalk(*root_path, relative, flags); }));
}

}  // namespace lumvex::io
