#include "engine/apply/commit_staged_files.h"

#include <string>

#include "engine/apply/commit.h"
#include "engine/apply/plan_commit.h"

namespace lumvex::apply {

std::optional<Halt> CommitStagedFiles(const format::Patch& patch,
                                      const std::vector<OpInspection>& inspections,
                                      const io::Root& root, StagingFolder& staging,
                                      Progress& progress) {
    Commit commit(root, staging, PlanCommit(patch, inspections),
                  OriginalIdentities(patch, inspections));
    std::string error;
    bool ok = progress.RunBeside([&] { return commit.Begin(&error); });
    for (size_t i = 0; ok && i < commit.steps().size(); ++i) {
        ok = commit.Do(i, &error) && progress.Advance(kUnitsPerOperation);
    }
    ok = ok && !progress.cancelled() && progress.Finish() &&
         progress.RunBeside([&] { return commit.Finish(&error); });
    if (!ok) {
        std::string restore_error;
        if (!commit.RollBack(&restore_error)) {
            return Halt::Failed(
                NoticeKind::kWriteFailure,
                (error.empty() ? std::string("cancelled") : error) +
                    "; the installation could not be fully restored: " + restore_error,
                Outcome::kRestoreFailed);
        }
        if (progress.cancelled()) {
            return Halt::Cancelled();
        }
        if (commit.changed_file()) {
            return Halt::Failed(NoticeKind::kInstallation, error, Outcome::kInstallationMismatch)
                .WithLeftover(commit.leftover());
        }
        return Halt::Failed(NoticeKind::kWriteFailure, error, Outcome::kWriteFailed)
            .WithLeftover(commit.leftover());
    }
    // Every step is done, on disk, and the journal says so: from here on the patch
    // stays applied. Removing the originals can take a while for large files;
    // heartbeats go on, but a request to stop can no longer undo anything.
    Observer& observer = progress.observer();
    if (!commit.warning().empty()) {
        observer.Notify(NoticeKind::kWriteFailure,
                        "the patch was applied, but " + commit.warning());
    }
    if (!progress.RunBeside([&] { return commit.CleanUp(&error); })) {
        observer.Notify(NoticeKind::kWriteFailure, "the patch was applied, but " + error +
                                                       "; the next patch run removes what is left");
    }
    return std::nullopt;
}

}  // namespace lumvex::apply
