#include "xmlfiles/file_attributes.h"

#include <optional>

#include "io/io.h"
#include "io/syscalls.h"

namespace lumvex::xml {
namespace {

bool IsOwnRegularFile(const io::FileInfo& info) {
    return info.kind == io::FileKind::kFile && info.links == 1;
}

// The file at `path` open for attribute changes when it is the folder's own regular
// file; an invalid descriptor otherwise. Its type is checked before it is opened and
// again after, on the descriptor, so a swap in between is caught.
io::UniqueFd OpenOwnFile(const std::string& path) {
    const std::optional<io::FileInfo> before = io::StatAt(io::kCurrentFolder, path.c_str());
    if (!before || !IsOwnRegularFile(*before)) {
        return {};
    }
    io::UniqueFd fd = io::Open(path, io::kOpenRead);
    const std::optional<io::FileInfo> after = fd.valid() ? io::Stat(fd.get()) : std::nullopt;
    if (!after || !IsOwnRegularFile(*after) || after->identity.device != before->identity.device ||
        after->identity.inode != before->identity.inode) {
        return {};
    }
    return fd;
}

// Before the extended attribute: without write permission the system refuses to change
// a user attribute.
void GiveOwnerWrite(int fd) {
    const std::optional<io::FileInfo> info = io::Stat(fd);
    if (info && (info->mode & io::kOwnerWrite) == 0) {
        io::Fchmod(fd, info->mode | io::kOwnerWrite);
    }
}

}  // namespace

void SetFileAttributesNormal(const std::string& path) {
    const io::UniqueFd file = OpenOwnFile(path);
    if (file.valid()) {
        GiveOwnerWrite(file.get());
        io::MarkHidden(file.get(), false);
    }
}

void SetFileAttributesHidden(const std::string& path) {
    const io::UniqueFd file = OpenOwnFile(path);
    if (file.valid()) {
        GiveOwnerWrite(file.get());
        MarkHidden(file.get());
    }
}

void MarkHidden(int fd) {
    io::MarkHidden(fd, true);
}

}  // namespace lumvex::xml
