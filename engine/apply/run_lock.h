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
// opened without following a link and without blocking, and must be a regular file;
// nothing is ever written to it.
#pragma once

#include <string>

#include "io/io.h"

namespace lumvex::apply {

// The lock file's name at the top of an installation folder (an engine name, see
// engine/apply/JOURNAL.md).
inline constexpr char kRunLockName[] = ".lumvex-run-lock";

class RunLock {
  public:
    enum class Status {
        kHeld,    // this object holds the installation until it goes
        kBusy,    // another run holds it now
        kFailed,  // the folder or the lock file cannot be opened (see error())
    };

    // Takes the run lock of the installation folder `install_dir`.
    static RunLock Take(const std::string& install_dir);

    Status status() const { return status_; }
    bool held() const { return status_ == Status::kHeld; }
    // Why the lock is not held, naming the folder; empty when it is.
    const std::string& error() const { return error_; }

  private:
    RunLock(Status status, std::string error, io::UniqueFd fd)
        : status_(status), error_(std::move(error)), fd_(std::move(fd)) {}

    Status status_;
    std::string error_;
    io::UniqueFd fd_;
};

}  // namespace lumvex::apply
