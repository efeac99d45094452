// The staging folder and the commit: a list of recorded steps that can be undone in
// reverse order. Internal to the apply library.
//
// Every step is a single rename, mkdir or rmdir beneath the installation, described
// fully by its record, so that a journal of the records written before each step could
// later replay or undo an interrupted commit.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/io/io.h"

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

enum class StepKind {
    kBackupFile,    // rename `path` to the staging folder's `staged`
    kRemoveFolder,  // remove the empty folder `path` (undo: make it again with `mode`)
    kMakeFolder,    // make the folder `path` with `mode`
    kInstallFile,   // rename the staging folder's `staged` to `path`
};

struct CommitStep {
    StepKind kind;
    std::string path;
    std::string staged;
    mode_t mode = 0;
};

// Undoes the steps done when it goes, unless sealed: a failure, a cancel or an
// exception anywhere before the seal leaves the installation as it was.
class Commit {
  public:
    Commit(const io::Root& root, StagingFolder& staging) : root_(root), staging_(staging) {}
    ~Commit();
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;

    // Performs one step; false with `*error` ("path: reason") when it fails.
    bool Do(const CommitStep& step, std::string* error);
    // Flushes every folder the steps done changed.
    bool SyncFolders(std::string* error);
    // Undoes the steps done, newest first; false with `*error` naming what could not be
    // put back (it carries on with the others, and keeps the staging folder).
    bool RollBack(std::string* error);
    // Makes the steps done final.
    void Seal() { done_.clear(); }

  private:
    bool Undo(const CommitStep& step);

    const io::Root& root_;
    StagingFolder& staging_;
    std::vector<CommitStep> done_;
};

}  // namespace lumvex::apply
