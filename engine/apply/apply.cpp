#include "engine/apply/apply.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "engine/apply/commit.h"
#include "engine/apply/inspect.h"
#include "engine/apply/progress.h"
#include "engine/apply/recovery.h"
#include "engine/delta/delta.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {
namespace {

using format::Operation;
using format::OperationKind;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSpaceMargin = 1 << 20;
constexpr uint64_t kPopulateWholeBase = uint64_t{1} << 30;

// The patch file, open and mapped, with its header and manifest read and checked.
struct OpenPatch {
    io::Mapping mapping;
    format::Patch patch;
    std::string name;  // the file name, for messages

    std::span<const uint8_t> Payload(const Operation& op) const {
        return mapping.bytes().subspan(patch.payload_start + op.payload_offset, op.payload_size);
    }

    // For a patch file that shrank or failed under its mapping.
    std::string ChangedMessage() const {
        return name + ": the patch file changed or could not be read while it was being read";
    }
};

std::optional<OpenPatch> OpenPatchFile(const std::string& path, std::string* error) {
    OpenPatch open_patch;
    open_patch.name = std::filesystem::path(path).filename().string();
    auto file = io::OpenReadable(path);
    if (!file) {
        *error = open_patch.name + ": cannot open the patch file (" + io::ErrorText(errno) + ")";
        return std::nullopt;
    }
    auto mapping = io::Mapping::ForReading(file->fd.get(), file->size());
    if (!mapping) {
        *error = open_patch.name + ": cannot read the patch file (" + io::ErrorText(errno) + ")";
        return std::nullopt;
    }
    open_patch.mapping = std::move(*mapping);
    std::string problem;
    auto patch = format::ParsePatch(open_patch.mapping.bytes(), &problem);
    if (open_patch.mapping.damaged()) {
        *error = open_patch.ChangedMessage();
        return std::nullopt;
    }
    if (!patch) {
        *error = open_patch.name + ": " + problem;
        return std::nullopt;
    }
    for (const Operation& op : patch->operations) {
        if (!format::HasTarget(op.kind)) {
            continue;
        }
        const delta::Method* method = delta::FindMethod(op.method);
        if (method == nullptr) {
            *error = open_patch.name + ": " + op.path + " uses delta method " +
                     std::to_string(op.method) + ", which this engine does not know";
            return std::nullopt;
        }
        if (method->uses_base != op.has_base()) {
            *error = open_patch.name + ": the manifest entry for " + op.path + " is malformed";
            return std::nullopt;
        }
    }
    open_patch.patch = std::move(*patch);
    return open_patch;
}

mode_t NewFileMode(const Operation& op, mode_t found_mode) {
    if (op.kind == OperationKind::kAddFile) {
        return op.executable ? 0755 : 0644;
    }
    const mode_t readable = found_mode & 0444;
    return op.executable ? (found_mode | (readable >> 2)) : (found_mode & ~mode_t{0111});
}

// Follows a decoder as it fills a mapped staged file front to back: hashes each piece it
// finishes while the piece is still in the cache, maps in the pages ahead of it in one
// call per window (a page fault each is slow, more so in a virtual machine), and starts
// writing back what is done in large pieces, so dirty pages neither pile up nor cost a
// call per tick.
class DecodeFollower {
  public:
    static constexpr uint64_t kWindow = 32 << 20;

    DecodeFollower(int fd, const io::Mapping& out) : fd_(fd), out_(out) { Reached(0); }

    // The decoder has finished the first `written` bytes.
    void Reached(uint64_t written) {
        const auto bytes = out_.bytes();
        written = std::min<uint64_t>(written, bytes.size());
        if (written > hashed_) {
            hasher_.Update(bytes.subspan(hashed_, written - hashed_));
            hashed_ = written;
        }
        while (populated_ < bytes.size() && populated_ < written + kWindow) {
            out_.Populate(populated_, kWindow, true);
            populated_ += kWindow;
        }
        if (written - started_ >= kWindow || (written == bytes.size() && written > started_)) {
            // Errors show up again, and are reported, at the fsync that follows.
            sync_file_range(fd_, static_cast<off_t>(started_),
                            static_cast<off_t>(written - started_), SYNC_FILE_RANGE_WRITE);
            started_ = written;
        }
    }

    format::Hash128 Digest() const { return hasher_.Digest(); }

  private:
    int fd_;
    const io::Mapping& out_;
    format::Hasher hasher_;
    uint64_t hashed_ = 0;
    uint64_t populated_ = 0;
    uint64_t started_ = 0;
};

// Waits for a staged file's content to reach the disk piece by piece, so that the final
// fsync does not hold the caller up for long on a large file. False when the observer
// asked to stop.
bool FlushInPieces(int fd, uint64_t size, Progress& progress) {
    for (uint64_t at = 0; at < size; at += DecodeFollower::kWindow) {
        const uint64_t piece = std::min(DecodeFollower::kWindow, size - at);
        // Errors show up again, and are reported, at the fsync that follows.
        progress.RunBeside([fd, at, piece] {
            return sync_file_range(
                fd, static_cast<off_t>(at), static_cast<off_t>(piece),
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        });
        if (!progress.Advance(piece)) {
            return false;
        }
    }
    return true;
}

bool IsContentOp(const Operation& op) {
    return format::HasTarget(op.kind);
}

std::string Mebibytes(uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

class PatchApplier {
  public:
    explicit PatchApplier(Observer& observer) : observer_(observer) {}

    Outcome Run(const std::string& patch_path, const std::string& install_dir) {
        auto root = io::Root::Open(install_dir);
        if (!root) {
            return Fail(NoticeKind::kInstallation,
                        install_dir + ": cannot open the installation folder (" +
                            io::ErrorText(errno) + ")",
                        Outcome::kInstallationMismatch);
        }
        if (Outcome outcome = LockAndRecover(*root, install_dir); outcome != Outcome::kApplied) {
            return outcome;
        }
        std::string error;
        auto open_patch = OpenPatchFile(patch_path, &error);
        if (!open_patch) {
            return Fail(NoticeKind::kPatchFile, error, Outcome::kBadPatchFile);
        }
        const format::Patch& patch = open_patch->patch;

        Progress progress(observer_, PlannedUnits(patch));
        if (!progress.Begin()) {
            return Outcome::kCancelled;
        }
        const Tick advance = [&progress](uint64_t units) { return progress.Advance(units); };

        format::Hash128 payload_hash;
        if (HashMappingInPieces(open_patch->mapping, patch.payload_start, patch.payload_size,
                                advance, &payload_hash) != HashStatus::kOk) {
            return Outcome::kCancelled;
        }
        if (open_patch->mapping.damaged()) {
            return Fail(NoticeKind::kPatchFile, open_patch->ChangedMessage(),
                        Outcome::kBadPatchFile);
        }
        if (payload_hash != patch.payload_hash) {
            return Fail(NoticeKind::kPatchFile,
                        open_patch->name +
                            ": the patch file is damaged (its data does not match "
                            "its hash)",
                        Outcome::kBadPatchFile);
        }

        auto inspections = Inspect(patch, *root, advance);
        if (!inspections) {
            return Outcome::kCancelled;
        }
        if (Outcome outcome = ReportMismatches(patch, *inspections); outcome != Outcome::kApplied) {
            return outcome;
        }
        if (Outcome outcome = CheckSpace(patch, *inspections, *root, install_dir);
            outcome != Outcome::kApplied) {
            return outcome;
        }
        const bool anything_to_do =
            std::any_of(inspections->begin(), inspections->end(),
                        [](const OpInspection& i) { return i.state == OpState::kNeeded; });
        if (!anything_to_do) {
            return progress.Finish() ? Outcome::kApplied : Outcome::kCancelled;
        }

        auto staging = StagingFolder::Create(*root, &error);
        if (!staging) {
            return Fail(NoticeKind::kWriteFailure, error, Outcome::kWriteFailed);
        }
        for (size_t i = 0; i < patch.operations.size(); ++i) {
            const Operation& op = patch.operations[i];
            if (!IsContentOp(op)) {
                continue;
            }
            if ((*inspections)[i].state != OpState::kNeeded) {
                if (!progress.Advance(2 * op.target.size)) {
                    return Outcome::kCancelled;
                }
                continue;
            }
            if (Outcome outcome =
                    Stage(*open_patch, i, (*inspections)[i], *root, *staging, progress);
                outcome != Outcome::kApplied) {
                return outcome;
            }
        }
        return CommitAll(patch, *inspections, *root, *staging, progress);
    }

  private:
    Outcome LockAndRecover(const io::Root& root, const std::string& install_dir) {
        if (!LockFolder(root)) {
            return Fail(NoticeKind::kInstallation,
                        install_dir + ": another patch is being applied to this folder",
                        Outcome::kBusy);
        }
        std::string error;
        if (RecoverInterruptedCommit(root, &error) == Recovery::kFailed) {
            return Fail(NoticeKind::kWriteFailure,
                        install_dir + ": an interrupted patch could not be undone: " + error,
                        Outcome::kRestoreFailed);
        }
        return Outcome::kApplied;
    }

    Outcome Fail(NoticeKind kind, const std::string& text, Outcome outcome) {
        observer_.Notify(kind, text);
        return outcome;
    }

    static uint64_t PlannedUnits(const format::Patch& patch) {
        uint64_t units = patch.payload_size + InspectionUnits(patch);
        for (const Operation& op : patch.operations) {
            units += kUnitsPerOperation + (IsContentOp(op) ? 2 * op.target.size : 0);
        }
        return units;
    }

    Outcome ReportMismatches(const format::Patch& patch,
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
            return Outcome::kApplied;
        }
        if (count > 1) {
            first += " (and " + std::to_string(count - 1) + " more)";
        }
        return Fail(NoticeKind::kInstallation, first, Outcome::kInstallationMismatch);
    }

    Outcome CheckSpace(const format::Patch& patch, const std::vector<OpInspection>& inspections,
                       const io::Root& root, const std::string& install_dir) {
        uint64_t needed = kSpaceMargin;
        for (size_t i = 0; i < patch.operations.size(); ++i) {
            const Operation& op = patch.operations[i];
            if (IsContentOp(op) && inspections[i].state == OpState::kNeeded) {
                needed += (op.target.size + kBlock - 1) / kBlock * kBlock + kBlock;
            }
        }
        uint64_t free_bytes = 0;
        if (io::Calls().free_space(root.fd(), &free_bytes) != 0) {
            return Fail(
                NoticeKind::kDiskSpace,
                install_dir + ": cannot tell the free disk space (" + io::ErrorText(errno) + ")",
                Outcome::kNotEnoughSpace);
        }
        if (free_bytes < needed) {
            return Fail(NoticeKind::kDiskSpace,
                        install_dir + ": not enough free disk space: " + Mebibytes(needed) +
                            " needed, " + Mebibytes(free_bytes) + " free",
                        Outcome::kNotEnoughSpace);
        }
        return Outcome::kApplied;
    }

    Outcome WriteFailure(const std::string& path, const char* what) {
        return Fail(NoticeKind::kWriteFailure,
                    path + ": cannot " + what + " (" + io::ErrorText(errno) + ")",
                    Outcome::kWriteFailed);
    }

    // Writes the new content of operation `index` into the staging folder, checks it
    // against the target hash and flushes it.
    Outcome Stage(const OpenPatch& open_patch, size_t index, const OpInspection& inspection,
                  const io::Root& root, const StagingFolder& staging, Progress& progress) {
        const Operation& op = open_patch.patch.operations[index];
        const delta::Method* method = delta::FindMethod(op.method);
        io::Mapping base;
        if (method->uses_base) {
            auto base_file = root.OpenReadable(op.base_path);
            if (!base_file) {
                return WriteFailure(op.base_path, "be read");
            }
            if (base_file->size() != op.base.size) {
                return Fail(NoticeKind::kInstallation,
                            op.base_path + ": changed while the patch was being applied",
                            Outcome::kInstallationMismatch);
            }
            auto mapping = io::Mapping::ForReading(base_file->fd.get(), op.base.size);
            if (!mapping) {
                return WriteFailure(op.base_path, "be read");
            }
            base = std::move(*mapping);
        }

        const std::string name = StagedName(index);
        io::UniqueFd fd(openat(staging.fd(), name.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid() || io::Calls().allocate(fd.get(), op.target.size) != 0) {
            return WriteFailure(op.path, "write the new file");
        }
        auto out = io::Mapping::ForWriting(fd.get(), op.target.size);
        if (!out) {
            return WriteFailure(op.path, "write the new file");
        }
        // A base read from end to end is mapped in at once; one larger than that is read
        // by stretches (the segmented method), and mapping it all in would only fill
        // memory with pages no segment asks for.
        if (op.base.size <= kPopulateWholeBase) {
            base.Populate(0, op.base.size, false);
        }
        DecodeFollower follower(fd.get(), *out);
        uint64_t reported = 0;
        const delta::DecodeStatus status =
            method->decode(base.bytes(), open_patch.Payload(op), out->writable(),
                           [&progress, &reported, &follower](uint64_t written) {
                               const uint64_t units = written - std::min(written, reported);
                               follower.Reached(written);
                               reported = std::max(reported, written);
                               return progress.Advance(units);
                           });
        if (status == delta::DecodeStatus::kCancelled) {
            return Outcome::kCancelled;
        }
        if (base.damaged()) {
            return Fail(NoticeKind::kInstallation,
                        op.base_path + ": changed while the patch was being applied",
                        Outcome::kInstallationMismatch);
        }
        if (open_patch.mapping.damaged()) {
            return Fail(NoticeKind::kPatchFile, open_patch.ChangedMessage(),
                        Outcome::kBadPatchFile);
        }
        if (out->damaged()) {
            errno = EIO;
            return WriteFailure(op.path, "write the new file");
        }
        if (status == delta::DecodeStatus::kCorrupt) {
            return Fail(NoticeKind::kPatchFile,
                        op.path + ": the patch's data for this file cannot be decoded",
                        Outcome::kBadPatchFile);
        }
        follower.Reached(op.target.size);
        if (!progress.Advance(op.target.size - std::min(op.target.size, reported))) {
            return Outcome::kCancelled;
        }
        const format::Hash128 hash = follower.Digest();
        if (!FlushInPieces(fd.get(), op.target.size, progress)) {
            return Outcome::kCancelled;
        }
        if (hash != op.target.hash && op.has_base()) {
            return Fail(NoticeKind::kInstallation,
                        op.path + ": the new content does not come out as the patch expects (" +
                            op.base_path + " changed while it was read)",
                        Outcome::kInstallationMismatch);
        }
        if (hash != op.target.hash) {
            // Nothing of the installation went into it: the patch file is at fault.
            return Fail(NoticeKind::kPatchFile,
                        op.path +
                            ": the patch's data for this file does not make the content "
                            "the patch promises",
                        Outcome::kBadPatchFile);
        }
        *out = io::Mapping();
        if (io::Calls().fchmod(fd.get(), NewFileMode(op, inspection.found_mode)) != 0) {
            return WriteFailure(op.path, "write the new file");
        }
        // errno belongs to the thread that made the call.
        const int sync_error =
            progress.RunBeside([&fd] { return io::Calls().fsync(fd.get()) == 0 ? 0 : errno; });
        if (sync_error != 0) {
            errno = sync_error;
            return WriteFailure(op.path, "write the new file");
        }
        return progress.cancelled() ? Outcome::kCancelled : Outcome::kApplied;
    }

    // The originals the commit moves aside, by path, as inspection found them.
    static std::map<std::string, io::FileIdentity> Originals(
        const format::Patch& patch, const std::vector<OpInspection>& inspections) {
        std::map<std::string, io::FileIdentity> originals;
        for (size_t i = 0; i < patch.operations.size(); ++i) {
            if (inspections[i].state == OpState::kNeeded && inspections[i].identity) {
                originals.emplace(patch.operations[i].path, *inspections[i].identity);
            }
        }
        return originals;
    }

    static std::vector<CommitStep> PlanCommit(const format::Patch& patch,
                                              const std::vector<OpInspection>& inspections) {
        std::vector<CommitStep> backups, removals, makes, installs;
        for (size_t i = 0; i < patch.operations.size(); ++i) {
            const Operation& op = patch.operations[i];
            if (inspections[i].state != OpState::kNeeded) {
                continue;
            }
            if (format::HasSource(op.kind)) {
                backups.push_back({StepKind::kBackupFile, op.path, BackupName(i)});
            }
            if (IsContentOp(op)) {
                installs.push_back({StepKind::kInstallFile, op.path, StagedName(i)});
            }
            if (op.kind == OperationKind::kRemoveFolder) {
                removals.push_back(
                    {StepKind::kRemoveFolder, op.path, {}, inspections[i].found_mode});
            }
            if (op.kind == OperationKind::kMakeFolder) {
                makes.push_back({StepKind::kMakeFolder, op.path, {}, 0755});
            }
        }
        const auto depth = [](const CommitStep& s) {
            return std::count(s.path.begin(), s.path.end(), '/');
        };
        // Children go before their folders; folders are made before what goes in them.
        std::stable_sort(removals.begin(), removals.end(),
                         [&](const auto& a, const auto& b) { return depth(a) > depth(b); });
        std::stable_sort(makes.begin(), makes.end(),
                         [&](const auto& a, const auto& b) { return depth(a) < depth(b); });
        std::vector<CommitStep> steps = std::move(backups);
        for (auto* group : {&removals, &makes, &installs}) {
            steps.insert(steps.end(), group->begin(), group->end());
        }
        return steps;
    }

    Outcome CommitAll(const format::Patch& patch, const std::vector<OpInspection>& inspections,
                      const io::Root& root, StagingFolder& staging, Progress& progress) {
        Commit commit(root, staging, PlanCommit(patch, inspections), Originals(patch, inspections));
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
                return Fail(NoticeKind::kWriteFailure,
                            (error.empty() ? std::string("cancelled") : error) +
                                "; the installation could not be fully restored: " + restore_error,
                            Outcome::kRestoreFailed);
            }
            if (progress.cancelled()) {
                return Outcome::kCancelled;
            }
            if (commit.changed_file()) {
                return Fail(NoticeKind::kInstallation, error, Outcome::kInstallationMismatch);
            }
            return Fail(NoticeKind::kWriteFailure, error, Outcome::kWriteFailed);
        }
        // Every step is done, on disk, and the journal says so: from here on the patch
        // stays applied. Removing the originals can take a while for large files;
        // heartbeats go on, but a request to stop can no longer undo anything.
        if (!commit.warning().empty()) {
            observer_.Notify(NoticeKind::kWriteFailure,
                             "the patch was applied, but " + commit.warning());
        }
        if (!progress.RunBeside([&] { return commit.CleanUp(&error); })) {
            observer_.Notify(NoticeKind::kWriteFailure,
                             "the patch was applied, but " + error +
                                 "; the next patch run removes what is left");
        }
        return Outcome::kApplied;
    }

    Observer& observer_;
};

}  // namespace

Outcome ApplyPatchFile(const std::string& patch_path, const std::string& install_dir,
                       Observer& observer) {
    return PatchApplier(observer).Run(patch_path, install_dir);
}

std::optional<VerifyReport> VerifyPatchFile(const std::string& patch_path,
                                            const std::string& install_dir, std::string* error) {
    auto open_patch = OpenPatchFile(patch_path, error);
    if (!open_patch) {
        return std::nullopt;
    }
    auto root = io::Root::Open(install_dir);
    if (!root) {
        *error = install_dir + ": cannot open the folder (" + io::ErrorText(errno) + ")";
        return std::nullopt;
    }
    Journal journal;
    if (ReadJournal(*root, &journal, error) != JournalRead::kAbsent) {
        *error = install_dir +
                 ": an interrupted patch must be finished or undone first (lumvex-pack recover)";
        return std::nullopt;
    }
    const auto inspections =
        Inspect(open_patch->patch, *root, [](uint64_t) { return true; }).value();
    VerifyReport report;
    size_t done = 0;
    for (size_t i = 0; i < inspections.size(); ++i) {
        if (inspections[i].state == OpState::kMismatch) {
            report.differences.push_back(open_patch->patch.operations[i].path + ": " +
                                         inspections[i].reason);
        }
        done += inspections[i].state == OpState::kDone ? 1 : 0;
    }
    report.state = !report.differences.empty()  ? FolderState::kNeither
                   : done == inspections.size() ? FolderState::kTarget
                   : done == 0                  ? FolderState::kSource
                                                : FolderState::kPartial;
    return report;
}

Recovery RecoverFolder(const std::string& install_dir, std::string* error) {
    auto root = io::Root::Open(install_dir);
    if (!root) {
        *error = install_dir + ": cannot open the folder (" + io::ErrorText(errno) + ")";
        return Recovery::kFailed;
    }
    if (!LockFolder(*root)) {
        *error = install_dir + ": another patch is being applied to this folder";
        return Recovery::kBusy;
    }
    return RecoverInterruptedCommit(*root, error);
}

}  // namespace lumvex::apply
