#include "engine/apply/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

std::string LockPath(const std::string& install_dir) {
    return install_dir + "/" + kRunLockName;
}

// What a file of type `mode` is, in words.
std::string KindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFLNK:
            return "a symbolic link";
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        default:
            return "a device";
    }
}

std::string UnusableText(const std::string& install_dir, mode_t mode) {
    return LockPath(install_dir) + ": is " + KindOf(mode) +
           ", not the lock file; remove it (lumvex-pack recover does, where nothing is lost)";
}

// Opens the lock file, making it when it is missing. A file this call makes gets its
// permissions explicitly, as the umask of whoever runs first would otherwise decide
// whether anyone else can ever open it.
io::UniqueFd OpenLockFile(const io::Root& root) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        io::UniqueFd fd = root.OpenBeneath(kRunLockName, kFlags);
        if (fd.valid() || errno != ENOENT) {
            return fd;
        }
        fd = root.OpenBeneath(kRunLockName, kFlags | O_CREAT | O_EXCL, kRunLockMode);
        if (fd.valid()) {
            if (io::Fchmod(fd.get(), kRunLockMode) != 0) {
                return io::UniqueFd();
            }
            return fd;
        }
        if (errno != EEXIST) {
            return fd;
        }
        // Made by another run meanwhile: open that one.
    }
    return io::UniqueFd();
}

std::string CannotOpenText(const std::string& install_dir, int error) {
    std::string text = io::CannotText(LockPath(install_dir), "open the lock file", error);
    if (error == EACCES) {
        text +=
            "; another user made it without read permission for others: have it made "
            "readable to every user (chmod a+r " +
            LockPath(install_dir) + "), or removed while no patch runs";
    }
    return text;
}

}  // namespace

bool LockFolder(const io::Root& root) {
    return flock(root.fd(), LOCK_EX | LOCK_NB) == 0;
}

RunLock RunLock::Take(const std::string& install_dir) {
    const auto root = io::Root::Open(install_dir);
    if (!root) {
        return RunLock(Status::kFailed,
                       io::CannotText(install_dir, "open the installation folder", errno), {});
    }
    struct stat info;
    if (fstatat(root->fd(), kRunLockName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(info.st_mode)) {
        return RunLock(Status::kUnusable, UnusableText(install_dir, info.st_mode), {});
    }
    io::UniqueFd fd = OpenLockFile(*root);
    if (!fd.valid() || fstat(fd.get(), &info) != 0) {
        return RunLock(Status::kFailed, CannotOpenText(install_dir, errno), {});
    }
    if (!S_ISREG(info.st_mode)) {
        return RunLock(Status::kUnusable, UnusableText(install_dir, info.st_mode), {});
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return RunLock(Status::kBusy,
                           install_dir + ": another patch is being applied to this folder", {});
        }
        return RunLock(Status::kFailed, io::CannotText(LockPath(install_dir), "lock", errno), {});
    }
    return RunLock(Status::kHeld, {}, std::move(fd));
}

bool RepairRunLock(const std::string& install_dir, std::string* done, std::string* error) {
    done->clear();
    const auto root = io::Root::Open(install_dir);
    if (!root) {
        *error = io::CannotText(install_dir, "open the installation folder", errno);
        return false;
    }
    // Under the folder's own lock, so that two repairs never interleave: one could
    // otherwise remove the lock file the other has just made and locked.
    if (!LockFolder(*root)) {
        *error = install_dir + ": another patch is being applied to this folder";
        return false;
    }
    struct stat info;
    if (fstatat(root->fd(), kRunLockName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        *error = io::CannotText(LockPath(install_dir), "look at the lock file", errno);
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        return true;
    }
    const bool folder = S_ISDIR(info.st_mode);
    if (io::Unlinkat(root->fd(), kRunLockName, folder ? AT_REMOVEDIR : 0) != 0) {
        if (folder && (errno == ENOTEMPTY || errno == EEXIST)) {
            *error = LockPath(install_dir) +
                     ": is a folder that holds files, not the lock file; look at what it "
                     "holds, and remove it by hand";
        } else {
            *error = io::CannotText(LockPath(install_dir), "remove " + KindOf(info.st_mode), errno);
        }
        return false;
    }
    *done = "removed " + KindOf(info.st_mode) + " that stood in place of the lock file " +
            LockPath(install_dir);
    return true;
}

}  // namespace lumvex::apply
