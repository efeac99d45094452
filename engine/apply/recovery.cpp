#include "engine/apply/recovery.h"

#include <cerrno>
#include <utility>

#include "engine/apply/commit_steps.h"
#include "engine/apply/journal.h"
#include "engine/apply/staging_folder.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

// Removes what an apply that never reached its journal left: the temporary journal
// and staging folders, which then hold only new files no step has used.
bool RemoveLeftovers(const io::Root& root, bool* removed, std::string* error) {
    if (io::StatAt(root.fd(), kJournalTempName)) {
        if (io::Unlinkat(root.fd(), kJournalTempName, false) != 0) {
            *error = io::CannotText(kJournalTempName, "remove", errno);
            return false;
        }
        *removed = true;
    }
    const auto names = io::ListFolder(root.fd());
    if (!names) {
        *error = io::CannotText("list the installation folder", errno);
        return false;
    }
    for (const std::string& name : *names) {
        if (!name.starts_with(kStagingPrefix)) {
            continue;
        }
        const std::optional<io::FileInfo> info = io::StatAt(root.fd(), name.c_str());
        if (!info || info->kind != io::FileKind::kFolder) {
            continue;
        }
        if (!RemoveStagingFolder(root, name, error)) {
            return false;
        }
        *removed = true;
    }
    return true;
}

// Undoes the steps of a prepared journal, reading which are done off the folder.
Recovery UndoPrepared(const io::Root& root, const Journal& journal, std::string* error) {
    io::UniqueFd staging = root.OpenBeneath(journal.staging_name, io::kOpenRead | io::kOpenFolder);
    if (!staging.valid() && errno == ENOENT) {
        // Engines before the undone state removed the staging folder once an undo had
        // put every original back; only their journal is left.
        return RemoveJournal(root, error) ? Recovery::kUndone : Recovery::kFailed;
    }
    if (!staging.valid()) {
        *error = io::CannotText("open the staging folder " + journal.staging_name, errno);
        return Recovery::kFailed;
    }
    const UndoResult undo =
        UndoCommit(root, std::move(staging), journal.staging_name, journal.steps);
    if (!undo.cleaned) {
        *error = undo.error;
        return Recovery::kFailed;
    }
    return Recovery::kUndone;
}

Recovery FinishJournal(const io::Root& root, const Journal& journal, std::string* error) {
    switch (journal.state) {
        case JournalState::kPrepared:
            return UndoPrepared(root, journal, error);
        case JournalState::kUndone:
            return RemoveCommitLeftovers(root, journal.staging_name, error) ? Recovery::kUndone
                                                                            : Recovery::kFailed;
        case JournalState::kCommitted:
            return RemoveCommitLeftovers(root, journal.staging_name, error) ? Recovery::kCompleted
                                                                            : Recovery::kFailed;
    }
    return Recovery::kFailed;
}

}  // namespace

Recovery RecoverInterruptedCommit(const io::Root& root, std::string* error) {
    Journal journal;
    Recovery outcome = Recovery::kNothingToDo;
    switch (ReadJournal(root, &journal, error)) {
        case JournalRead::kDamaged:
            return Recovery::kFailed;
        case JournalRead::kRead:
            outcome = FinishJournal(root, journal, error);
            if (outcome == Recovery::kFailed) {
                return outcome;
            }
            break;
        case JournalRead::kAbsent:
            break;
    }
    bool removed = false;
    if (!RemoveLeftovers(root, &removed, error)) {
        return Recovery::kFailed;
    }
    return outcome == Recovery::kNothingToDo && removed ? Recovery::kCleanedUp : outcome;
}

}  // namespace lumvex::apply
