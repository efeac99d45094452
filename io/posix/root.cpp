// Paths resolved beneath a root folder: openat2, or a walk of their components.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "io/io.h"
#include "io/posix/syscalls.h"

namespace lumvex::io {
namespace {

bool g_use_component_walk = false;

// Opens `relative` beneath `root_fd` with openat2; ENOSYS when the kernel (or a
// sandbox) does not offer it.
int OpenWithResolveBeneath(int root_fd, std::string_view relative, int flags, Mode mode) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(relative);
    return static_cast<int>(syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how));
}

// O_NOFOLLOW together with O_DIRECTORY or O_PATH reports a symbolic link as ENOTDIR or
// not at all; make it ELOOP as openat2 does.
void ReportSymbolicLinkAsLoop(int dir, const std::string& name) {
    const int error = errno;
    const std::optional<FileInfo> info = StatAt(dir, name.c_str());
    if (info && info->kind == FileKind::kLink) {
        errno = ELOOP;
    } else {
        errno = error;
    }
}

// The same guarantee by hand: every folder component is opened with O_NOFOLLOW and
// O_DIRECTORY from the one before it, and the last with O_NOFOLLOW. The path holds no
// "." or ".." component, so nothing can climb out of the root.
int OpenByComponentWalk(int root_fd, std::string_view relative, int flags, Mode mode) {
    UniqueFd current;
    int dir = root_fd;
    while (true) {
        const size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        const bool last = slash == std::string_view::npos;
        const int component_flags = last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC;
        UniqueFd next(openat(dir, name.c_str(), component_flags | O_NOFOLLOW, mode));
        if (!next.valid()) {
            ReportSymbolicLinkAsLoop(dir, name);
            return -1;
        }
        if (last) {
            return next.Release();
        }
        current = std::move(next);
        dir = current.get();
        relative.remove_prefix(slash + 1);
    }
}

}  // namespace

void UseComponentWalkForTesting(bool enabled) {
    g_use_component_walk = enabled;
}

std::optional<Root> Root::Open(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    return Root(std::move(fd));
}

namespace {

// Opens `relative` beneath `root_fd`: openat2 where the kernel offers it, else the walk.
int OpenBeneathRoot(int root_fd, std::string_view relative, int flags, Mode mode) {
    if (!g_use_component_walk) {
        const int fd = OpenWithResolveBeneath(root_fd, relative, flags, mode);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return fd;
        }
    }
    return OpenByComponentWalk(root_fd, relative, flags, mode);
}

}  // namespace

UniqueFd Root::OpenBeneath(std::string_view relative, OpenFlags flags, Mode mode) const {
    const int posix_flags = posix::OpenFlagsOf(flags & ~kOpenFollowLink);
    if ((flags & kOpenCreateNew) == 0) {
        return UniqueFd(OpenBeneathRoot(fd_.get(), relative, posix_flags, mode));
    }
    // An open that makes the file is the table's "openat".
    const std::string name(relative);
    return UniqueFd(posix::OpenatCreatingWith(fd_.get(), name.c_str(), [&] {
        return OpenBeneathRoot(fd_.get(), relative, posix_flags, mode);
    }));
}

}  // namespace lumvex::io
