#include "engine/apply/apply.h"

#include <algorithm>
#include <cerrno>

#include "engine/apply/check_free_space.h"
#include "engine/apply/commit_staged_files.h"
#include "engine/apply/flush_staged_files.h"
#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/apply/journal.h"
#include "engine/apply/open_patch_file.h"
#include "engine/apply/progress.h"
#include "engine/apply/recovery.h"
#include "engine/apply/run_lock.h"
#include "engine/apply/stage_new_files.h"
#include "engine/apply/staging_folder.h"
#include "engine/apply/windows_names_check.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {
namespace {

// The work an apply plans: the payload and what inspection hashes, each new file's bytes
// twice (decoded, then flushed; for a file rewritten in place, the bytes it reads and
// writes), and a fixed amount per operation that may change
// something (a reference entry never does).
uint64_t PlannedUnits(const format::Patch& patch) {
    uint64_t units = patch.payload_size + InspectionUnits(patch);
    for (const format::Operation& op : patch.operations) {
        if (op.kind != format::OperationKind::kReference) {
            units += kUnitsPerOperation + (format::HasTarget(op.kind) ? StagingUnits(op) : 0);
        }
    }
    return units;
}

// Takes the folder's lock and recovers what an interrupted earlier call left.
std::optional<Halt> LockAndRecover(const io::Root& root, const std::string& install_dir) {
    if (!LockFolder(root)) {
        return Halt::Failed(NoticeKind::kInstallation,
                            install_dir + ": another patch is being applied to this folder",
                            Outcome::kBusy);
    }
    std::string error;
    if (RecoverInterruptedCommit(root, &error) == Recovery::kFailed) {
        return Halt::Failed(NoticeKind::kWriteFailure,
                            install_dir + ": an interrupted patch could not be undone: " + error,
                            Outcome::kRestoreFailed);
    }
    return std::nullopt;
}

// Stops at a path in neither state: the first one, and how many more there are.
std::optional<Halt> ReportMismatches(const format::Patch& patch,
                                     const std::vector<OpInspection>& inspections) {
    size_t count = 0;
    std::string first;
    for (size_t i = 0; i < inspections.size(); ++i) {
        if (inspections[i].state == OpState::kMismatch) {
            if (count++ == 0) {
                first = patch.operations[i].path + ": " + inspections[i].reason;
            }
        }
    }
    if (count == 0) {
        return std::nullopt;
    }
    if (count > 1) {
        first += " (and " + std::to_string(count - 1) + " more)";
    }
    return Halt::Failed(NoticeKind::kInstallation, first, Outcome::kInstallationMismatch);
}

// Runs the phases of apply.h in order, each from its own file: integrity
// (open_patch_file), inspection (windows_names_check on Windows, then inspect), room
// (check_free_space), staging (stage_new_files), flushing (flush_staged_files) and the commit
// (commit_staged_files, planned by plan_commit). A phase returns a Halt to stop the apply; its
// notice is given at once, while the folder's lock and the staging folder are still held.
class PatchApplier {
  public:
    explicit PatchApplier(Observer& observer) : observer_(observer) {}

    Outcome Run(const std::string& patch_path, const std::string& install_dir) {
        auto root = io::Root::Open(install_dir);
        if (!root) {
            return Stop(
                Halt::Failed(NoticeKind::kInstallation,
                             io::CannotText(install_dir, "open the installation folder", errno),
                             Outcome::kInstallationMismatch));
        }
        if (auto halt = LockAndRecover(*root, install_dir)) {
            return Stop(*halt);
        }
        std::string error;
        auto open_patch = OpenPatchFile(patch_path, &error);
        if (!open_patch) {
            return Stop(Halt::Failed(NoticeKind::kPatchFile, error, Outcome::kBadPatchFile));
        }
        const format::Patch& patch = open_patch->patch;

        Progress progress(observer_, PlannedUnits(patch));
        if (!progress.Begin()) {
            return Outcome::kCancelled;
        }
        if (auto halt = CheckPayloadHash(*open_patch, progress)) {
            return Stop(*halt);
        }
        // Before inspection looks at any path: Windows would resolve a name it changes
        // (a trailing dot) or merges (letter case) to another file.
        if (RefusesWindowsNames()) {
            if (auto halt = CheckWindowsNames(patch, *root)) {
                return Stop(*halt);
            }
        }
        auto inspections =
            Inspect(patch, *root, [&progress](uint64_t units) { return progress.Advance(units); });
        if (!inspections) {
            return Outcome::kCancelled;
        }
        if (auto halt = ReportMismatches(patch, *inspections)) {
            return Stop(*halt);
        }
        if (auto halt = CheckFreeSpace(patch, *inspections, *root, install_dir)) {
            return Stop(*halt);
        }
        const bool anything_to_do =
            std::any_of(inspections->begin(), inspections->end(),
                        [](const OpInspection& i) { return i.state == OpState::kNeeded; });
        if (!anything_to_do) {
            // Already applied: the folder holds the new tree.
            return progress.Finish() ? Outcome::kApplied : Outcome::kCancelled;
        }

        auto staging = StagingFolder::Create(*root, &error);
        if (!staging) {
            return Stop(Halt::Failed(NoticeKind::kWriteFailure, error, Outcome::kWriteFailed));
        }
        if (auto halt = StageNewFiles(*open_patch, *inspections, *root, *staging, progress)) {
            return Stop(WithoutStaging(*halt, *staging));
        }
        if (auto halt = FlushStagedFiles(patch, *inspections, *staging, progress)) {
            return Stop(WithoutStaging(*halt, *staging));
        }
        if (auto halt = CommitStagedFiles(patch, *inspections, *root, *staging, progress)) {
            return Stop(WithoutStaging(*halt, *staging));
        }
        return Outcome::kApplied;
    }

  private:
    // Until the commit journal takes the staging folder over (StagingFolder::Keep),
    // nothing refers to it: it goes before the notice is given, so the disk has its room
    // back whatever stopped the apply, and the notice says so when it cannot go. Once the
    // journal has it, the commit's rollback removes it, or leaves it for recovery.
    static Halt WithoutStaging(Halt halt, StagingFolder& staging) {
        std::string error;
        if (!staging.Remove(&error)) {
            halt.WithLeftover(error);
        }
        return halt;
    }

    Outcome Stop(const Halt& halt) {
        if (halt.notice) {
            observer_.Notify(halt.notice->kind, halt.notice->text);
        }
        return halt.outcome;
    }

    Observer& observer_;
};

}  // namespace

Outcome ApplyPatchFile(const std::string& patch_path, const std::string& install_dir,
                       Observer& observer) {
    return PatchApplier(observer).Run(patch_path, install_dir);
}

std::optional<VerifyReport> VerifyPatchFile(const std::string& patch_path,
                                            const std::string& install_dir, std::string* error,
                                            VerifyDepth depth) {
    auto open_patch = OpenPatchFile(patch_path, error);
    if (!open_patch) {
        return std::nullopt;
    }
    auto root = io::Root::Open(install_dir);
    if (!root) {
        *error = io::CannotText(install_dir, "open the folder", errno);
        return std::nullopt;
    }
    Journal journal;
    if (ReadJournal(*root, &journal, error) != JournalRead::kAbsent) {
        *error = install_dir +
                 ": an interrupted patch must be finished or undone first (lumvex-pack recover)";
        return std::nullopt;
    }
    const auto inspections =
        Inspect(
            open_patch->patch, *root, [](uint64_t) { return true; },
            depth == VerifyDepth::kWholeFiles ? InPlaceChecks::kWholeFiles : InPlaceChecks::kBlocks)
            .value();
    VerifyReport report;
    size_t done = 0;
    size_t work = 0;  // the operations that change something: all but reference entries
    for (size_t i = 0; i < inspections.size(); ++i) {
        const format::Operation& op = open_patch->patch.operations[i];
        if (inspections[i].state == OpState::kMismatch) {
            report.differences.push_back(op.path + ": " + inspections[i].reason);
        }
        if (op.kind != format::OperationKind::kReference) {
            ++work;
            done += inspections[i].state == OpState::kDone ? 1 : 0;
        }
    }
    report.state = !report.differences.empty() ? FolderState::kNeither
                   : done == work              ? FolderState::kTarget
                   : done == 0                 ? FolderState::kSource
                                               : FolderState::kPartial;
    return report;
}

Recovery RecoverFolder(const std::string& install_dir, std::string* error) {
    auto root = io::Root::Open(install_dir);
    if (!root) {
        *error = io::CannotText(install_dir, "open the folder", errno);
        return Recovery::kFailed;
    }
    if (!LockFolder(*root)) {
        *error = install_dir + ": another patch is being applied to this folder";
        return Recovery::kBusy;
    }
    return RecoverInterruptedCommit(*root, error);
}

}  // namespace lumvex::apply
