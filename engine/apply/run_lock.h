// The run lock: one patch run at a time on an installation folder.
//
// The engine's own lock covers one engine call. A run is longer: the patcher applies a
// chain of patches and rewrites the installed version file after each, and between two
// engine calls another patcher window or tool must not slip in and act on what it read
// before. So every run (the patcher from the press of Patch to its last version-file
// write, lumvex-pack apply and recover around their engine call) first takes an
// exclusive flock on the lock file kRunLockName at the top of the installation, without
// waiting: a second run is refused at once. The system drops the lock when its holder
// dies.
//
// The lock file is made on first use and never removed: removing it while someone holds
// it would let the next run lock a new file of the same name beside the held one. It is
// opened read-only (all flock needs) without following a link and without blocking, and
// must be a regular file; nothing is ever written to it. It is made readable by every
// user whatever the maker's umask, so that a run by an administrator leaves a lock that
// the player's runs can still take.
#pragma once

#include <string>

#include "io/io.h"

namespace lumvex::apply {

// Takes the exclusive lock that one apply or recovery at a time holds on a folder (a
// flock on the folder itself), for as long as `root` stays open. False (errno
// EWOULDBLOCK) when another process holds it.
bool LockFolder(const io::Root& root);

// The lock file's name at the top of an installation folder (an engine name, see
// engine/apply/JOURNAL.md).
inline constexpr char kRunLockName[] = ".lumvex-run-lock";

// The lock file's permissions: readable by all, so any user can flock it.
inline constexpr io::Mode kRunLockMode = 0644;

class RunLock {
  public:
    enum class Status {
        kHeld,      // this object holds the installation until it goes
        kBusy,      // another run holds it now
        kUnusable,  // something that is not a lock file stands in its place (see error();
                    // RepairRunLock removes it where that is safe)
        kFailed,    // the folder or the lock file cannot be opened (see error())
    };

    // Takes the run lock of the installation folder `install_dir`.
    static RunLock Take(const std::string& install_dir);

    Status status() const { return status_; }
    bool held() const { return status_ == Status::kHeld; }
    // Why the lock is not held, naming the folder or the lock file and what to do; empty
    // when it is.
    const std::string& error() const { return error_; }

  private:
    RunLock(Status status, std::string error, io::UniqueFd fd)
        : status_(status), error_(std::move(error)), fd_(std::move(fd)) {}

    Status status_;
    std::string error_;
    io::UniqueFd fd_;
};

// Removes what stands in the lock file's place when RunLock::Take finds it unusable and
// removing it loses nothing: a symbolic link (not what it points to), a FIFO, socket or
// device node, or an empty folder. No run can hold such a thing, as every run refuses it
// before it locks. True with what was removed in `*done` (empty when the lock file was
// fine or absent); false with `*error` when it cannot be removed or must not be (a folder
// that holds something).
bool RepairRunLock(const std::string& install_dir, std::string* done, std::string* error);

}  // namespace lumvex::apply
