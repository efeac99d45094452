/*
 * Takes the run lock of an installation folder and clears away what blocks it. RunLock::Take opens
 * the folder, looks at the entry under the lock file's name, opens or makes the file, checks what
 * it opened and flocks it. The descriptor then moves into the returned RunLock, and the lock lasts
 * while it stays open. RepairRunLock deals with the same entry but locks the folder itself through
 * LockFolder, so it needs no usable lock file.
 */
#include "engine/apply/run_lock.h"

#include <cerrno>

#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

std::string LockPath(const std::string& install_dir) {
    return install_dir + "/" + kRunLockName;
}

// What an entry of `kind` that is not a regular file is, in words.
std::string KindOf(io::FileKind kind) {
    switch (kind) {
        case io::FileKind::kLink:
            return "a symbolic link";
        case io::FileKind::kFolder:
            return "a folder";
        case io::FileKind::kFifo:
            return "a FIFO";
        case io::FileKind::kSocket:
            return "a socket";
        // Callers rule out a regular file before asking, so what reaches the last line is kOther.
        case io::FileKind::kFile:
        case io::FileKind::kOther:
            break;
    }
    return "a device";
}

std::string UnusableText(const std::string& install_dir, io::FileKind kind) {
    return LockPath(install_dir) + ": is " + KindOf(kind) +
           ", not the lock file; remove it (lumvex-pack recover does, where nothing is lost)";
}

// Opens the lock file, making it when it is missing. A file this call makes gets its
// permissions explicitly, as the umask of whoever runs first would otherwise decide
// whether anyone else can ever open it.
io::UniqueFd OpenLockFile(const io::Root& root) {
    constexpr io::OpenFlags kFlags = io::kOpenRead;
    // Two rounds settle the race of two first runs: both find nothing (ENOENT), one creates the
    // file, the other gets EEXIST and opens that file in its second round. Any other errno ends
    // the loop at once and is left for the caller's message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        io::UniqueFd fd = root.OpenBeneath(kRunLockName, kFlags);
        if (fd.valid() || errno != ENOENT) {
            return fd;
        }
        fd = root.OpenBeneath(kRunLockName, kFlags | io::kOpenCreateNew, kRunLockMode);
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
    return io::TryLockExclusive(root.fd()) == 0;
}

RunLock RunLock::Take(const std::string& install_dir) {
    const auto root = io::Root::Open(install_dir);
    if (!root) {
        return RunLock(Status::kFailed,
                       io::CannotText(install_dir, "open the installation folder", errno), {});
    }
    // Looked at by name first, so that a link, FIFO or folder gets a message saying what it is
    // instead of a bare errno from the open. When this look finds nothing or fails, OpenLockFile
    // makes the file or meets the error itself.
    const std::optional<io::FileInfo> found = io::StatAt(root->fd(), kRunLockName);
    if (found && found->kind != io::FileKind::kFile) {
        return RunLock(Status::kUnusable, UnusableText(install_dir, found->kind), {});
    }
    io::UniqueFd fd = OpenLockFile(*root);
    // Asked of the descriptor, not the name: the entry may have been replaced since the look
    // above, and what counts is the file about to be locked.
    const std::optional<io::FileInfo> info = fd.valid() ? io::Stat(fd.get()) : std::nullopt;
    if (!info) {
        return RunLock(Status::kFailed, CannotOpenText(install_dir, errno), {});
    }
    if (info->kind != io::FileKind::kFile) {
        return RunLock(Status::kUnusable, UnusableText(install_dir, info->kind), {});
    }
    if (io::TryLockExclusive(fd.get()) != 0) {
        // Only EWOULDBLOCK means that someone holds the lock; any other errno is a failure of the
        // call and must not be reported as another run.
        if (errno == EWOULDBLOCK) {
            return RunLock(Status::kBusy,
                           install_dir + ": another patch is being applied to this folder", {});
        }
        return RunLock(Status::kFailed, io::CannotText(LockPath(install_dir), "lock", errno), {});
    }
    // The folder's descriptor closes on return; only the lock file's descriptor has to live on, as
    // closing it would drop the flock.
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
    const std::optional<io::FileInfo> info = io::StatAt(root->fd(), kRunLockName);
    if (!info) {
        // With nothing in the way there is nothing to repair: `*done` stays empty, and the next
        // Take makes the file.
        if (errno == ENOENT) {
            return true;
        }
        *error = io::CannotText(LockPath(install_dir), "look at the lock file", errno);
        return false;
    }
    // A regular file is left in place even if a run holds it now, since removing it would let a
    // second run lock a new file beside it.
    if (info->kind == io::FileKind::kFile) {
        return true;
    }
    // A folder needs the folder form of the removal, which takes only an empty one. That refusal,
    // not a listing made beforehand, is what protects the content, so a file added at the last
    // moment is kept too. POSIX allows either ENOTEMPTY or EEXIST for it.
    const bool folder = info->kind == io::FileKind::kFolder;
    if (io::Unlinkat(root->fd(), kRunLockName, folder) != 0) {
        if (folder && (errno == ENOTEMPTY || errno == EEXIST)) {
            *error = LockPath(install_dir) +
                     ": is a folder that holds files, not the lock file; look at what it "
                     "holds, and remove it by hand";
        } else {
            *error = io::CannotText(LockPath(install_dir), "remove " + KindOf(info->kind), errno);
        }
        return false;
    }
    *done = "removed " + KindOf(info->kind) + " that stood in place of the lock file " +
            LockPath(install_dir);
    return true;
}

}  // namespace lumvex::apply
