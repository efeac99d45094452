#include "engine/apply/commit_steps.h"

#include <cerrno>
#include <set>

#include "engine/apply/region_file.h"
#include "engine/apply/staging_folder.h"
#include "io/flush.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// What the file system holds at a path.
enum class Found { kNothing, kFolder, kSomethingElse };

// What the file system holds at `path`; nullopt (errno set) when that cannot be told.
std::optional<Found> FoundAt(const io::Root& root, const std::string& path) {
    std::string leaf;
    io::UniqueFd parent = root.OpenParent(path, &leaf);
    if (!parent.valid()) {
        return errno == ENOENT ? std::optional<Found>(Found::kNothing) : std::nullopt;
    }
    const std::optional<io::FileInfo> info = io::StatAt(parent.get(), leaf.c_str());
    if (!info) {
        return errno == ENOENT ? std::optional<Found>(Found::kNothing) : std::nullopt;
    }
    return info->kind == io::FileKind::kFolder ? Found::kFolder : Found::kSomethingElse;
}

std::optional<bool> ExistsInFolder(int dir_fd, const std::string& name) {
    if (io::StatAt(dir_fd, name.c_str())) {
        return true;
    }
    return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
}

// Where things stand after `step` could not be undone (its undo failed with `error`, or
// whether it was done could not be told), in words for the person who must repair it.
std::string DescribeStuckStep(const CommitStep& step, const std::string& staging_name, int error) {
    const std::string reason = " (" + io::ErrorText(error) + ")";
    switch (step.kind) {
        case StepKind::kBackupFile:
            return "the original " + step.path + " could not be put back" + reason +
                   "; it is kept as " + staging_name + "/" + step.staged;
        case StepKind::kInstallFile:
            return step.path + " could not be taken out again" + reason +
                   "; it still holds the new file";
        case StepKind::kMakeFolder:
            return "the new folder " + step.path + " could not be removed" + reason;
        case StepKind::kRemoveFolder:
            return "the folder " + step.path + " could not be made again" + reason;
        case StepKind::kRewriteInPlace:
            return "the old content of " + step.path + " could not be written back" + reason +
                   "; it is kept as " + staging_name + "/" + step.staged;
    }
    return step.path + reason;
}

// Cuts the new file `name` of the staging folder to nothing, if it is there: an undo
// never needs its content again, and the room it gives back lets the undo make again the
// folders the commit removed, and write the undone journal, on a disk that filled up.
// Its name stays, as it tells whether its step is done. A hint: the undo goes on
// without it.
void GiveBackRoom(int staging_fd, const std::string& name) {
    const io::UniqueFd fd = io::OpenAt(staging_fd, name.c_str(), io::kOpenWrite);
    const std::optional<io::FileInfo> info = fd.valid() ? io::Stat(fd.get()) : std::nullopt;
    if (info && info->kind == io::FileKind::kFile) {
        io::Ftruncate(fd.get(), 0);
    }
}

// Undoes, newest first, every step of `steps` that the file system shows done, and
// stops at the first one it cannot undo: with a later step still done, an earlier
// step's state could no longer be read off the file system. Empty, or what is stuck.
std::string UndoSteps(const io::Root& root, int staging_fd, const std::string& staging_name,
                      std::span<const CommitStep> steps) {
    // First the room of the new files still staged, then that of each one taken out of
    // its place, before the older steps that may need room to be undone.
    for (const CommitStep& step : steps) {
        if (step.kind == StepKind::kInstallFile) {
            GiveBackRoom(staging_fd, step.staged);
        }
        if (step.kind == StepKind::kRewriteInPlace) {
            GiveBackRoom(staging_fd, NewBytesNameFor(step.staged));
        }
    }
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        const std::optional<bool> done = IsStepDone(root, staging_fd, *step);
        if (!done || (*done && PerformStep(root, staging_fd, *step, true) != 0)) {
            const size_t left = static_cast<size_t>(steps.rend() - step) - 1;
            return DescribeStuckStep(*step, staging_name, errno) +
                   (left > 0 ? "; " + std::to_string(left) + " earlier changes wait behind it"
                             : std::string());
        }
        if (*done && step->kind == StepKind::kInstallFile) {
            GiveBackRoom(staging_fd, step->staged);
        }
    }
    return {};
}

}  // namespace

std::optional<bool> IsStepDone(const io::Root& root, int staging_fd, const CommitStep& step) {
    switch (step.kind) {
        case StepKind::kBackupFile:
            return ExistsInFolder(staging_fd, step.staged);
        case StepKind::kInstallFile: {
            auto staged = ExistsInFolder(staging_fd, step.staged);
            return staged ? std::optional<bool>(!*staged) : std::nullopt;
        }
        case StepKind::kMakeFolder: {
            auto found = FoundAt(root, step.path);
            return found ? std::optional<bool>(*found == Found::kFolder) : std::nullopt;
        }
        case StepKind::kRemoveFolder: {
            auto found = FoundAt(root, step.path);
            return found ? std::optional<bool>(*found == Found::kNothing) : std::nullopt;
        }
        case StepKind::kRewriteInPlace:
            // Done from the moment it may have written a byte, which its mark tells.
            return ExistsInFolder(staging_fd, BegunNameFor(step.staged));
    }
    errno = EINVAL;
    return std::nullopt;
}

namespace {

// Leaves the mark `name` in the staging folder, on disk, before a rewrite in place
// writes its first byte: without it, the step reads as not done, and an undo leaves the
// file alone (another program may have replaced it since inspection).
int MarkBegun(int staging_fd, const std::string& name) {
    const io::UniqueFd mark(
        io::OpenatCreating(staging_fd, name.c_str(), io::kOpenWrite | io::kOpenCreateNew, 0600));
    if (!mark.valid() && errno != EEXIST) {
        return -1;
    }
    return io::Fsync(staging_fd);
}

// Rewrites the file `step.path` where it lies with the new bytes (or, to undo, the old
// ones) kept in the staging folder, opened so that no other program can read or write
// it meanwhile (on Windows). The step is marked begun only once the file is open, so a
// file held by another program fails the step without anything to undo.
int RewriteInPlace(const io::Root& root, int staging_fd, const CommitStep& step, bool undo) {
    const std::string name = undo ? step.staged : NewBytesNameFor(step.staged);
    const io::UniqueFd region = io::OpenAt(staging_fd, name.c_str(), io::kOpenRead);
    if (!region.valid()) {
        return -1;
    }
    const io::UniqueFd file = root.OpenBeneath(step.path, io::kOpenWrite | io::kOpenExclusive);
    const std::optional<io::FileInfo> info = file.valid() ? io::Stat(file.get()) : std::nullopt;
    if (!info) {
        return -1;
    }
    if (info->kind != io::FileKind::kFile) {
        errno = io::kNotRegularFile;
        return -1;
    }
    if (!undo && MarkBegun(staging_fd, BegunNameFor(step.staged)) != 0) {
        return -1;
    }
    return ApplyRegionFile(region.get(), file.get());
}

}  // namespace

int PerformStep(const io::Root& root, int staging_fd, const CommitStep& step, bool undo) {
    std::string leaf;
    io::UniqueFd parent = root.OpenParent(step.path, &leaf);
    if (!parent.valid()) {
        return -1;
    }
    const char* staged = step.staged.c_str();
    switch (step.kind) {
        case StepKind::kRewriteInPlace:
            return RewriteInPlace(root, staging_fd, step, undo);
        case StepKind::kBackupFile:
        case StepKind::kInstallFile:
            return (step.kind == StepKind::kInstallFile) != undo
                       ? io::Renameat(staging_fd, staged, parent.get(), leaf.c_str())
                       : io::Renameat(parent.get(), leaf.c_str(), staging_fd, staged);
        case StepKind::kMakeFolder:
        case StepKind::kRemoveFolder:
            return (step.kind == StepKind::kMakeFolder) != undo
                       ? io::Mkdirat(parent.get(), leaf.c_str(), step.mode)
                       : io::Unlinkat(parent.get(), leaf.c_str(), true);
    }
    errno = EINVAL;
    return -1;
}

std::string_view StepAction(const CommitStep& step) {
    switch (step.kind) {
        case StepKind::kBackupFile:
            return "move the old file aside";
        case StepKind::kRemoveFolder:
            return "remove the folder";
        case StepKind::kMakeFolder:
            return "make the folder";
        case StepKind::kInstallFile:
            return "put the new file in place";
        case StepKind::kRewriteInPlace:
            return "write the new content into the file";
    }
    return "change";
}

bool PutsInPlace(StepKind kind) {
    return kind == StepKind::kMakeFolder || kind == StepKind::kInstallFile ||
           kind == StepKind::kRewriteInPlace;
}

bool SyncFolders(const io::Root& root, int staging_fd, const std::string& staging_name,
                 std::span<const CommitStep> steps, std::string* error) {
    // Where one flush of the staging folder's file system stands in for fsyncs, it
    // covers every folder on that file system; a folder on another one (a mount point
    // inside the installation) still gets its own fsync.
    const std::optional<io::FileInfo> staging_info =
        io::FlushesWholeFileSystem(staging_fd) ? io::Stat(staging_fd) : std::nullopt;
    const bool whole_file_system = staging_info.has_value();
    if (!whole_file_system && io::Fsync(staging_fd) != 0) {
        *error = io::CannotText(staging_name, "flush the folder", errno);
        return false;
    }
    std::set<std::string> folders = {""};
    for (const CommitStep& step : steps) {
        folders.insert(ParentOf(step.path));
    }
    for (const std::string& folder : folders) {
        io::UniqueFd fd = root.OpenFolder(folder);
        if (!fd.valid() && (errno == ENOENT || errno == ENOTDIR)) {
            continue;  // removed by a later step, or a file took its place
        }
        const std::optional<io::FileInfo> info =
            fd.valid() && whole_file_system ? io::Stat(fd.get()) : std::nullopt;
        if (info && info->identity.device == staging_info->identity.device) {
            continue;
        }
        if (!fd.valid() || io::Fsync(fd.get()) != 0) {
            *error = io::CannotText(folder.empty() ? "." : folder, "flush the folder", errno);
            return false;
        }
    }
    if (whole_file_system && io::Syncfs(staging_fd) != 0) {
        *error = io::CannotText(staging_name, "flush the folders", errno);
        return false;
    }
    return true;
}

UndoResult UndoCommit(const io::Root& root, io::UniqueFd staging, const std::string& staging_name,
                      std::span<const CommitStep> steps) {
    const int staging_fd = staging.get();
    UndoResult result;
    result.error = UndoSteps(root, staging_fd, staging_name, steps);
    if (!result.error.empty()) {
        return result;
    }
    // The originals must be on disk before the journal stops pointing at them.
    result.restored = true;
    if (!SyncFolders(root, staging_fd, staging_name, steps, &result.error)) {
        return result;
    }
    // Files leave the staging folder only once no journal on disk says prepared. A disk
    // that filled up (often the very reason for the undo) cannot take the undone journal;
    // removing the journal, and flushing that, needs no room and serves as well.
    std::string write_error;
    if (!WriteJournal(root, {JournalState::kUndone, staging_name, {}}, &write_error) &&
        !ForgetJournal(root, &result.error)) {
        result.error = write_error + "; " + result.error;
        return result;
    }
    staging.Reset();
    result.cleaned = RemoveCommitLeftovers(root, staging_name, &result.error);
    return result;
}

bool RemoveCommitLeftovers(const io::Root& root, const std::string& staging_name,
                           std::string* error) {
    return RemoveStagingFolder(root, staging_name, error) && RemoveJournal(root, error);
}

}  // namespace lumvex::apply
