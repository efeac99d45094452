// The commit: carries out a list of steps (journal.h), each one rename, mkdir or rmdir
// beneath the installation, under the commit journal, so that a failure, a cancel, an
// exception or a crash at any instant leaves a folder that becomes exactly the old or
// exactly the new tree. Internal to the apply library.
//
// The states of a commit, and the call behind each change (JOURNAL.md draws them with
// what the journal on disk says in each):
//
//   kIdle --Begin--> kPrepared --Do (first step that puts something in place)--> kPlacing
//   kPrepared, kPlacing --Finish--> kMarking --(committed journal on disk)--> kCommitted
//   kPrepared, kPlacing, kMarking --RollBack (or the destructor)--> kUndone or kStuck
//
//   kCommitted: the new tree stays; CleanUp removes the originals and the journal.
//   kUndone:    the old tree is back (its leftovers may remain for recovery to remove).
//   kStuck:     something could not be put back; the journal and the staging folder
//               stay, and recovery (or the next apply) takes it up from there.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/apply/journal.h"
#include "engine/apply/staging_folder.h"
#include "io/io.h"

namespace lumvex::apply {

class Commit {
  public:
    enum class State { kIdle, kPrepared, kPlacing, kMarking, kCommitted, kUndone, kStuck };

    // `steps` are ordered: every step that takes something away before any step that
    // puts something in place. `originals` holds, by path, the identity of each file a
    // step moves aside as it was when its content was checked.
    Commit(const io::Root& root, StagingFolder& staging, std::vector<CommitStep> steps,
           std::map<std::string, io::FileIdentity> originals);
    ~Commit();
    Commit(const Commit&) = delete;
    Commit& operator=(const Commit&) = delete;

    const std::vector<CommitStep>& steps() const { return steps_; }
    State state() const { return state_; }

    // Writes the journal; nothing in the installation has changed yet.
    bool Begin(std::string* error);
    // Performs step `index`; false with `*error` ("path: reason") when it fails. The
    // first step that puts something in place first flushes every step before it. An
    // original that is no longer the file that was checked (another program replaced,
    // changed or removed it) is not moved aside, or is put back: see changed_file().
    bool Do(size_t index, std::string* error);
    // After a failed Do: whether it failed because a file had changed since inspection.
    bool changed_file() const { return changed_file_; }
    // Flushes every folder the steps changed and marks the journal committed: from
    // here on the new tree stays, whatever happens.
    bool Finish(std::string* error);
    // After a successful Finish: a problem that did not stop the commit (the folder
    // could not be flushed after the journal was marked), or empty.
    const std::string& warning() const { return warning_; }
    // After Finish: removes the originals, the staging folder and the journal. A
    // failure here leaves the journal, so the next call finishes the clean-up.
    bool CleanUp(std::string* error);
    // Before Finish: undoes every step done, newest first, and removes what the commit
    // left. False with `*error` naming what could not be put back and where it is; the
    // journal and the staging folder then stay for a later recovery. True when the old
    // tree is back, even if a leftover remains for the next call to remove.
    bool RollBack(std::string* error);
    // After a RollBack that put the old tree back: what it could not remove (the staging
    // folder or the journal, which the next call on the folder removes), or empty.
    const std::string& leftover() const { return leftover_; }

  private:
    bool Barrier(std::string* error);
    // Whether the journal on disk can be read and says `state`.
    bool JournalSays(JournalState state) const;
    bool CheckOriginal(const CommitStep& step, bool moved, std::string* error);

    const io::Root& root_;
    StagingFolder& staging_;
    std::vector<CommitStep> steps_;
    std::map<std::string, io::FileIdentity> originals_;
    State state_ = State::kIdle;
    bool changed_file_ = false;
    std::string warning_;
    std::string leftover_;
};

}  // namespace lumvex::apply
