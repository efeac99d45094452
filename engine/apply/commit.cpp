#include "engine/apply/commit.h"

#include <cerrno>

#include "engine/apply/commit_steps.h"
#include "io/syscalls.h"

namespace lumvex::apply {

Commit::Commit(const io::Root& root, StagingFolder& staging, std::vector<CommitStep> steps,
               std::map<std::string, io::FileIdentity> originals)
    : root_(root), staging_(staging), steps_(std::move(steps)), originals_(std::move(originals)) {}

Commit::~Commit() {
    std::string ignored;
    RollBack(&ignored);
}

bool Commit::Begin(std::string* error) {
    // The staged files' names must be on disk before the journal: recovery reads a
    // staged file missing from the staging folder as one already installed.
    if (io::Fsync(staging_.fd()) != 0) {
        *error = io::CannotText(staging_.name(), "flush the folder", errno);
        return false;
    }
    // From here the journal may be on disk (even when writing it fails half way), and
    // the staging folder belongs to it: a rollback or a recovery removes it, in order.
    state_ = State::kPrepared;
    staging_.Keep();
    return WriteJournal(root_, {JournalState::kPrepared, staging_.name(), steps_}, error);
}

// Every step that took something away (an original moved aside, a folder removed) is
// flushed before the first step that puts something in its place: otherwise a crash
// could keep a new file that replaced an original whose move aside was lost.
bool Commit::Barrier(std::string* error) {
    state_ = State::kPlacing;
    return SyncFolders(root_, staging_.fd(), staging_.name(), steps_, error);
}

// Compares the original at `step.path` (or, once `moved`, in the staging folder) with
// the file inspection checked. Before the move the whole identity must match; after it,
// all but the change time, which the rename itself moves on.
bool Commit::CheckOriginal(const CommitStep& step, bool moved, std::string* error) {
    const auto expected = originals_.find(step.path);
    if (expected == originals_.end()) {
        return true;
    }
    std::optional<io::FileInfo> info;
    if (moved) {
        info = io::StatAt(staging_.fd(), step.staged.c_str());
    } else {
        std::string leaf;
        io::UniqueFd parent = root_.OpenParent(step.path, &leaf);
        info = parent.valid() ? io::StatAt(parent.get(), leaf.c_str()) : std::nullopt;
    }
    const bool same = info && info->kind == io::FileKind::kFile &&
                      (moved ? info->identity.SameContentAs(expected->second)
                             : info->identity == expected->second);
    if (!same) {
        changed_file_ = true;
        *error = step.path +
                 ": changed while the patch was being applied (another program replaced, "
                 "changed or removed it)";
    }
    return same;
}

bool Commit::Do(size_t index, std::string* error) {
    const CommitStep& step = steps_.at(index);
    if (state_ == State::kPrepared && PutsInPlace(step.kind) && !Barrier(error)) {
        return false;
    }
    // An original is checked before it is moved aside, or rewritten in place.
    const bool backup = step.kind == StepKind::kBackupFile;
    if ((backup || step.kind == StepKind::kRewriteInPlace) && !CheckOriginal(step, false, error)) {
        return false;
    }
    if (PerformStep(root_, staging_.fd(), step, false) != 0) {
        *error = io::CannotText(step.path, StepAction(step), errno);
        return false;
    }
    // The file moved is the one checked, or the rollback moves it straight back.
    return !backup || CheckOriginal(step, true, error);
}

bool Commit::Finish(std::string* error) {
    if (!SyncFolders(root_, staging_.fd(), staging_.name(), steps_, error)) {
        return false;
    }
    state_ = State::kMarking;
    if (!WriteJournal(root_, {JournalState::kCommitted, staging_.name(), steps_}, error)) {
        // Undoing is safe only while the journal on disk still says prepared: once the
        // committed journal is in place (only the folder flush after it failed), a
        // recovery would keep the new tree, so this process must keep it too.
        if (!JournalSays(JournalState::kCommitted)) {
            return false;
        }
        warning_ = *error;
    }
    state_ = State::kCommitted;
    return true;
}

bool Commit::CleanUp(std::string* error) {
    staging_.TakeFd().Reset();
    return RemoveCommitLeftovers(root_, staging_.name(), error);
}

bool Commit::RollBack(std::string* error) {
    if (state_ != State::kPrepared && state_ != State::kPlacing && state_ != State::kMarking) {
        return state_ != State::kStuck;
    }
    // A journal that may say committed must say prepared again before anything is
    // undone, or a crash during the undo would have recovery keep a half-undone tree.
    // One that still says prepared (the committed one never took its place, as on a
    // full disk) needs no rewrite, which could fail for the same reason.
    if (state_ == State::kMarking && !JournalSays(JournalState::kPrepared) &&
        !WriteJournal(root_, {JournalState::kPrepared, staging_.name(), steps_}, error)) {
        state_ = State::kStuck;
        return false;
    }
    const UndoResult undo = UndoCommit(root_, staging_.TakeFd(), staging_.name(), steps_);
    if (!undo.restored) {
        *error = undo.error;
        state_ = State::kStuck;
        return false;
    }
    // With cleaned false the old tree is back but a leftover (the journal, the staging
    // folder of new files) remains; the next call on the folder removes it.
    if (!undo.cleaned) {
        leftover_ = undo.error;
    }
    state_ = State::kUndone;
    return true;
}

bool Commit::JournalSays(JournalState state) const {
    Journal on_disk;
    std::string ignored;
    return ReadJournal(root_, &on_disk, &ignored) == JournalRead::kRead && on_disk.state == state;
}

}  // namespace lumvex::apply
