// The steps of a commit, read off and done on the file system: what the commit, its
// rollback and the recovery after a crash share. Internal to the apply library.
//
// Whether a step is done is never remembered in memory or on disk: it is read off the
// file system (a staged file still in the staging folder has not been moved in, an
// original in it has been moved aside, ...). That reading is only sound while nothing
// but the steps themselves changes the staging folder, which is why nothing is removed
// from it before the journal says how the commit ended (JOURNAL.md).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/apply/journal.h"
#include "io/io.h"

namespace lumvex::apply {

// Whether `step` is done; nullopt (errno set) when that cannot be told. The answer holds
// only while every later step is not done, which is why steps are undone newest first.
std::optional<bool> IsStepDone(const io::Root& root, int staging_fd, const CommitStep& step);

// Does `step`, or undoes it when `undo`: one rename, mkdir or rmdir. 0, or -1 with
// errno set.
int PerformStep(const io::Root& root, int staging_fd, const CommitStep& step, bool undo);

// What the step does, as "<path>: cannot <what> (<reason>)" says it of a step that
// failed (io::CannotText).
std::string_view StepAction(const CommitStep& step);

// Whether the step puts something in place (as opposed to taking something away).
bool PutsInPlace(StepKind kind);

// Flushes the staging folder and every folder that holds a path of `steps` (that still
// exists), so that what the steps did is on disk: one syncfs where io/flush.h allows,
// else an fsync each.
bool SyncFolders(const io::Root& root, int staging_fd, const std::string& staging_name,
                 std::span<const CommitStep> steps, std::string* error);

// How an undo ended.
struct UndoResult {
    bool restored = false;  // the installation shows exactly its old tree again
    bool cleaned = false;   // and the staging folder and journal are gone
    std::string error;      // why not, when either is false
};

// Takes the installation back to its old tree from a prepared commit whose staging
// folder is open as `staging`, and removes what the commit left:
//   1. every step done is undone, newest first; the first that cannot be stops the
//      undo, which leaves the journal and the staging folder for a later recovery. Every
//      new file in the staging folder, or taken back into it, is first cut to nothing:
//      its room lets the older steps be undone on a full disk (its name stays, as it
//      tells whether its step is done);
//   2. the folders are flushed, so the originals are back on disk;
//   3. the journal is rewritten as undone, so no later reading of the staging folder
//      is needed (or, where that cannot be written, removed with the removal flushed);
//   4. `staging` is closed, and the staging folder (new files only by now) and the
//      journal are removed.
// A crash at any point leaves a state that calling this again (through recovery)
// finishes.
UndoResult UndoCommit(const io::Root& root, io::UniqueFd staging, const std::string& staging_name,
                      std::span<const CommitStep> steps);

// Removes the staging folder and the journal of a commit that has ended (committed or
// undone, as the journal says). The staging folder must not be open (RemoveStagingFolder).
bool RemoveCommitLeftovers(const io::Root& root, const std::string& staging_name,
                           std::string* error);

}  // namespace lumvex::apply
