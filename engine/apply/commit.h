// The staging folder, the commit and the recovery of an interrupted commit. Internal
// to the apply library.
//
// A commit is a list of steps (journal.h), each one rename, mkdir or rmdir beneath the
// installation. Before the first step the list is written to the journal; whether a
// step is done is read off the file system (a staged file still in the staging folder
// has not been installed, an original in it has been moved aside, ...), so the same
// undo serves a failure in this process and a recovery after the process died at any
// instant. JOURNAL.md explains the order in which everything reaches the disk.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/apply/apply.h"
#include "engine/apply/journal.h"
#include "io/io.h"

namespace lumvex::apply {

// A hidden folder ".lumvex-staging-XXXXXX" in the installation folder that holds staged
// new files ("n<index>") and the originals they replace ("o<index>"). Removed with
// everything in it when it goes, unless kept.
class StagingFolder {
  public:
    static std::optional<StagingFolder> Create(const io::Root& root, std::string* error);
    ~StagingFolder();
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }

    // Removes the folder and every file in it; false with `*error` when something stays.
    bool Remove(std::string* error);
    // Leaves the folder in place (it holds originals that could not be restored).
    void Keep() { removed_ = true; }

  private:
    StagingFolder(const io::Root& root, std::string name, io::UniqueFd fd);

    const io::Root* root_;
    std::string name_;
    io::UniqueFd fd_;
    bool removed_ = false;
};

std::string StagedName(size_t index);
std::string BackupName(size_t index);

// Removes the staging folder `name` (a flat folder of files) and everything in it;
// true when it is gone or was never there.
bool RemoveStagingFolder(const io::Root& root, const std::string& name, std::string* error);

// Carries out `steps` (ordered: every step that takes something away before any step
// that puts something in place) under the journal. Until Finish() succeeds, a failure,
// a cancel or an exception leaves the installation as it was: the destructor undoes
// whatever was done.
class Commit {
  public:
    Commit(const io::Root& root, StagingFolder& staging, std::vector<CommitStep> steps);
    ~Commit();
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;

    const std::vector<CommitStep>& steps() const { return steps_; }

    // Writes the journal; nothing in the installation has changed yet.
    bool Begin(std::string* error);
    // Performs step `index`; false with `*error` ("path: reason") when it fails. The
    // first step that puts something in place first flushes every step before it.
    bool Do(size_t index, std::string* error);
    // Flushes every folder the steps changed and marks the journal committed: from
    // here on the new tree stays, whatever happens.
    bool Finish(std::string* error);
    // After a successful Finish: a problem that did not stop the commit (the folder
    // could not be flushed after the journal was marked), or empty.
    const std::string& warning() const { return warning_; }
    // After Finish: removes the originals, the staging folder and the journal. A
    // failure here leaves the journal, so the next call finishes the clean-up.
    bool CleanUp(std::string* error);
    // Before Finish: undoes every step done, newest first, flushes, and removes the
    // staging folder and the journal. False with `*error` naming what could not be put
    // back; the originals and the journal then stay for a later recovery.
    bool RollBack(std::string* error);

  private:
    bool Barrier(std::string* error);

    const io::Root& root_;
    StagingFolder& staging_;
    std::vector<CommitStep> steps_;
    bool begun_ = false;
    bool barrier_done_ = false;
    bool commit_attempted_ = false;  // the committed journal may be on disk
    std::string warning_;
    bool finished_ = false;
};

// Brings an installation folder out of whatever state an interrupted apply left it in:
// exactly its old tree or exactly its new tree, with no journal, staging folder or
// temporary journal left. The caller must hold the folder's lock (LockFolder).
Recovery RecoverInterruptedCommit(const io::Root& root, std::string* error);

// Takes the exclusive lock that one apply or recovery at a time holds on a folder, for
// as long as `root` stays open. False (errno EWOULDBLOCK) when another process holds it.
bool LockFolder(const io::Root& root);

}  // namespace lumvex::apply
