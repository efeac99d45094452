// The POSIX table of the file-system layer's system calls (syscalls.h): one list of named
// entries, and one wrapper per entry that names its entry, asks the gate and makes the
// real call.
#include "io/posix/syscalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "io/syscall_gate.h"
#include "io/syscalls.h"

namespace lumvex::io {
namespace {

// The table, in its order.
constexpr std::string_view kEntries[] = {
    "fallocate", "ftruncate",       "write",           "fsync",     "syncfs",
    "renameat",  "unlinkat",        "mkdirat",         "fchmod",    "fstatvfs",
    "openat",    "copy_file_range", "sync_file_range", "fsetxattr", "fremovexattr",
};

// The extended attribute that Samba and Wine keep a file's DOS attributes in, and its value
// for a hidden file.
constexpr char kDosAttributeName[] = "user.DOSATTRIB";
constexpr char kHiddenValue[] = "0x2";

// The entry of `name` in the table.
consteval std::string_view Entry(std::string_view name) {
    return EntryIn(kEntries, name);
}

// The same for an entry that returns how much it did: answered by the gate, all of it.
template <typename Real>
int64_t GatedCount(const SyscallArgs& args, Real real) {
    const int verdict = AskGate(args);
    if (verdict == kRunRealCall) {
        return real();
    }
    if (verdict == kAnsweredByGate) {
        return static_cast<int64_t>(args.size);
    }
    errno = verdict;
    return -1;
}

}  // namespace

std::span<const std::string_view> SyscallNames() {
    return kEntries;
}

int Fallocate(int fd, uint64_t length) {
    return Gated({.call = Entry("fallocate"), .fd = fd, .size = length}, [&] {
        const int error = posix_fallocate(fd, 0, static_cast<off_t>(length));
        errno = error != 0 ? error : errno;
        return error != 0 ? -1 : 0;
    });
}

int Ftruncate(int fd, uint64_t length) {
    return Gated({.call = Entry("ftruncate"), .fd = fd, .size = length},
                 [&] { return ::ftruncate(fd, static_cast<off_t>(length)); });
}

int64_t Write(int fd, const void* data, size_t size) {
    return GatedCount({.call = Entry("write"), .fd = fd, .data = data, .size = size},
                      [&] { return ::write(fd, data, size); });
}

int Fsync(int fd) {
    return Gated({.call = Entry("fsync"), .fd = fd}, [&] { return ::fsync(fd); });
}

int Syncfs(int fd) {
    return Gated({.call = Entry("syncfs"), .fd = fd}, [&] { return ::syncfs(fd); });
}

int Renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return Gated({.call = Entry("renameat"), .fd = to_dir, .name = to},
                 [&] { return ::renameat(from_dir, from, to_dir, to); });
}

int Unlinkat(int dir, const char* name, bool folder) {
    return Gated({.call = Entry("unlinkat"), .fd = dir, .name = name},
                 [&] { return ::unlinkat(dir, name, folder ? AT_REMOVEDIR : 0); });
}

int Mkdirat(int dir, const char* name, Mode mode) {
    return Gated({.call = Entry("mkdirat"), .fd = dir, .name = name},
                 [&] { return ::mkdirat(dir, name, mode); });
}

int Fchmod(int fd, Mode mode) {
    return Gated({.call = Entry("fchmod"), .fd = fd}, [&] { return ::fchmod(fd, mode); });
}

int Fstatvfs(int fd, uint64_t* free_bytes) {
    return Gated({.call = Entry("fstatvfs"), .fd = fd, .free_bytes = free_bytes}, [&] {
        struct statvfs info;
        if (::fstatvfs(fd, &info) != 0) {
            return -1;
        }
        *free_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
        return 0;
    });
}

namespace posix {

int OpenatCreatingWith(int dir, const char* name, const std::function<int()>& open) {
    const int verdict = AskGate({.call = Entry("openat"), .fd = dir, .name = name});
    if (verdict == kRunRealCall) {
        return open();
    }
    if (verdict == kAnsweredByGate) {
        std::fputs("lumvex: a gate answered an openat, which only the real call can do\n", stderr);
        std::abort();
    }
    errno = verdict;
    return -1;
}

}  // namespace posix

int OpenatCreating(int dir, const char* name, OpenFlags flags, Mode mode) {
    if ((flags & kOpenCreateNew) == 0) {
        errno = EINVAL;
        return -1;
    }
    return posix::OpenatCreatingWith(
        dir, name, [&] { return ::openat(dir, name, posix::OpenFlagsOf(flags), mode); });
}

int64_t CopyFileRange(int from, uint64_t* from_at, int to, uint64_t* to_at, size_t length) {
    const int verdict = AskGate({.call = Entry("copy_file_range"), .fd = to, .size = length});
    if (verdict == kRunRealCall) {
        auto in = static_cast<off_t>(*from_at);
        auto out = static_cast<off_t>(*to_at);
        const ssize_t copied = ::copy_file_range(from, &in, to, &out, length, 0);
        *from_at = static_cast<uint64_t>(in);
        *to_at = static_cast<uint64_t>(out);
        return copied;
    }
    if (verdict == kAnsweredByGate) {
        *from_at += length;
        *to_at += length;
        return static_cast<int64_t>(length);
    }
    errno = verdict;
    return -1;
}

namespace {

int SyncFileRange(int fd, uint64_t offset, uint64_t length, unsigned int flags) {
    return Gated({.call = Entry("sync_file_range"), .fd = fd, .size = length}, [&] {
        return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), flags);
    });
}

}  // namespace

int StartWriteback(int fd, uint64_t offset, uint64_t length) {
    return SyncFileRange(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int WriteBackAndWait(int fd, uint64_t offset, uint64_t length) {
    return SyncFileRange(
        fd, offset, length,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

int MarkHidden(int fd, bool hidden) {
    if (hidden) {
        return Gated({.call = Entry("fsetxattr"), .fd = fd}, [&] {
            return ::fsetxattr(fd, kDosAttributeName, kHiddenValue, sizeof kHiddenValue - 1, 0);
        });
    }
    return Gated({.call = Entry("fremovexattr"), .fd = fd},
                 [&] { return ::fremovexattr(fd, kDosAttributeName); });
}

}  // namespace lumvex::io
