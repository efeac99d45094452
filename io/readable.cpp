// What opening files and folders does the same on every platform, over each platform's
// Open, OpenBeneath, Stat and Duplicate: regular files opened for reading, and folders
// beneath a root (a folder itself, or the one that holds a path).
#include <cerrno>
#include <utility>

#include "io/io.h"

namespace lumvex::io {
namespace {

// Keeps the open file `fd` when it is a regular file.
std::optional<ReadableFile> KeepRegular(UniqueFd fd) {
    const std::optional<FileInfo> info = fd.valid() ? Stat(fd.get()) : std::nullopt;
    if (!info) {
        return std::nullopt;
    }
    if (info->kind != FileKind::kFile) {
        errno = kNotRegularFile;
        return std::nullopt;
    }
    return ReadableFile{std::move(fd), *info};
}

}  // namespace

std::optional<ReadableFile> OpenReadable(const std::string& path, LastLink last_link) {
    return KeepRegular(
        Open(path, kOpenRead | (last_link == LastLink::kFollow ? kOpenFollowLink : 0)));
}

std::optional<ReadableFile> Root::OpenReadable(std::string_view relative) const {
    return KeepRegular(OpenBeneath(relative, kOpenRead));
}

UniqueFd Root::OpenFolder(std::string_view relative) const {
    return relative.empty() ? Duplicate(fd_.get()) : OpenBeneath(relative, kOpenRead | kOpenFolder);
}

UniqueFd Root::OpenParent(std::string_view relative, std::string* leaf) const {
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        *leaf = std::string(relative);
        return Duplicate(fd_.get());
    }
    *leaf = std::string(relative.substr(slash + 1));
    return OpenBeneath(relative.substr(0, slash), kOpenLocate | kOpenFolder);
}

}  // namespace lumvex::io
