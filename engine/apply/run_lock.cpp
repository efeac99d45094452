#include "engine/apply/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace lumvex::apply {

RunLock RunLock::Take(const std::string& install_dir) {
    const auto root = io::Root::Open(install_dir);
    if (!root) {
        return RunLock(Status::kFailed,
                       io::CannotText(install_dir, "open the installation folder", errno), {});
    }
    // Read-only is enough for flock, so a lock file made by another user still serves.
    io::UniqueFd fd =
        root->OpenBeneath(kRunLockName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat info;
    if (!fd.valid() || fstat(fd.get(), &info) != 0) {
        return RunLock(
            Status::kFailed,
            io::CannotText(install_dir + "/" + kRunLockName, "open the lock file", errno), {});
    }
    if (!S_ISREG(info.st_mode)) {
        return RunLock(Status::kFailed,
                       install_dir + "/" + kRunLockName + ": the lock file is not a regular file",
                       {});
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return RunLock(Status::kBusy,
                           install_dir + ": another patch is being applied to this folder", {});
        }
        return RunLock(Status::kFailed,
                       io::CannotText(install_dir + "/" + kRunLockName, "lock", errno), {});
    }
    return RunLock(Status::kHeld, {}, std::move(fd));
}

}  // namespace lumvex::apply
