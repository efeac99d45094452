// What the system says of a file: fstat and fstatat made portable.
#include <fcntl.h>
#include <sys/stat.h>

#include "io/io.h"

namespace lumvex::io {
namespace {

// Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileKind KindOf(mode_t mode) {
    return S_ISREG(mode)    ? FileKind::kFile
           : S_ISDIR(mode)  ? FileKind::kFolder
           : S_ISLNK(mode)  ? FileKind::kLink
           : S_ISFIFO(mode) ? FileKind::kFifo
           : S_ISSOCK(mode) ? FileKind::kSocket
                            : FileKind::kOther;
}

// The mask drops the type bits, which `kind` already carries, and keeps the permissions with
// setuid, setgid and sticky: 0100644 becomes 0644. Size and both times join device and inode in
// the identity, so a file rewritten in place can be told from its earlier state.
FileInfo InfoOf(const struct stat& info) {
    return {.kind = KindOf(info.st_mode),
            .mode = static_cast<Mode>(info.st_mode & 07777),
            .links = static_cast<uint64_t>(info.st_nlink),
            .identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                         static_cast<uint64_t>(info.st_size), Nanoseconds(info.st_mtim),
                         Nanoseconds(info.st_ctim)}};
}

}  // namespace

std::optional<FileInfo> Stat(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return InfoOf(info);
}

// A link is described itself, not its target, so kLink can come back and a dangling link still has
// an answer.
std::optional<FileInfo> StatAt(int dir, const char* name) {
    struct stat info;
    if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return InfoOf(info);
}

}  // namespace lumvex::io
