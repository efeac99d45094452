// Owned descriptors, and the opens of a path.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "io/io.h"
#include "io/posix/syscalls.h"
#include "io/syscalls.h"

namespace lumvex::io {

// Lets kCurrentFolder go to openat and its relatives as it is, with no translation.
static_assert(kCurrentFolder == AT_FDCWD);

// Forgetting the number makes a second Reset harmless; otherwise it could close a descriptor that
// has since been given the same number.
void UniqueFd::Reset() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

// Hands back what close says, so a caller can notice a late write error. Ownership is released
// first, because Linux frees the number even when close fails and it must not be closed again.
int UniqueFd::Close() {
    return fd_ >= 0 ? close(Release()) : 0;
}

namespace posix {

int OpenFlagsOf(OpenFlags flags) {
    int posix = O_CLOEXEC | ((flags & kOpenFollowLink) != 0 ? 0 : O_NOFOLLOW);
    if ((flags & kOpenLocate) != 0) {
        // O_PATH only locates the file, so the read and write flags are left out of account here.
        posix |= O_PATH;
    } else {
        // O_NONBLOCK keeps the open of a FIFO for reading from waiting for a writer; O_NOCTTY
        // keeps a terminal from becoming the controlling one.
        posix |= O_NONBLOCK | O_NOCTTY;
        const bool read = (flags & kOpenRead) != 0;
        const bool write = (flags & kOpenWrite) != 0;
        posix |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    }
    if ((flags & kOpenCreateNew) != 0) {
        // With O_EXCL a name already taken fails with EEXIST, even when it is a dangling link.
        posix |= O_CREAT | O_EXCL;
    }
    if ((flags & kOpenFolder) != 0) {
        posix |= O_DIRECTORY;
    }
    return posix;
}

}  // namespace posix

UniqueFd Open(const std::string& path, OpenFlags flags, Mode mode) {
    return OpenAt(kCurrentFolder, path.c_str(), flags, mode);
}

UniqueFd OpenAt(int dir, const char* name, OpenFlags flags, Mode mode) {
    if ((flags & kOpenCreateNew) != 0) {
        return UniqueFd(OpenatCreating(dir, name, flags, mode));
    }
    return UniqueFd(openat(dir, name, posix::OpenFlagsOf(flags)));
}

namespace {

// The name a temporary file has for the moment between its making and its unlinking, where
// the file system cannot make it without one.
constexpr char kNamedTemplate[] = "/.lumvex-unnamed-XXXXXX";

UniqueFd OpenNamedThenUnlink(const std::string& folder) {
    std::string path = folder + kNamedTemplate;
    UniqueFd fd(MakeTemporaryFile(&path));
    if (fd.valid() && Unlinkat(kCurrentFolder, path.c_str(), false) != 0) {
        // Closing may overwrite errno, and the caller needs the reason the unlink failed.
        const int error = errno;
        fd.Reset();
        errno = error;
    }
    return fd;
}

}  // namespace

UniqueFd OpenUnnamedTemporary(const std::string& folder) {
    UniqueFd fd(posix::OpenatCreatingWith(kCurrentFolder, folder.c_str(), [&] {
        // O_TMPFILE takes the folder, not a file name.
        return openat(AT_FDCWD, folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }));
    // File systems without unnamed files say so in one of these ways.
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd = OpenNamedThenUnlink(folder);
    }
    return fd;
}

UniqueFd Duplicate(int fd) {
    return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

// No value means either that the limit is unknown or that there is none.
std::optional<uint64_t> DescriptorLimit() {
    struct rlimit open_files {};
    if (getrlimit(RLIMIT_NOFILE, &open_files) != 0 || open_files.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(open_files.rlim_cur);
}

}  // namespace lumvex::io
