#include "engine/apply/commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <set>

namespace lumvex::apply {
namespace {

std::string RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::minstd_rand random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += kLetters[random() % (sizeof kLetters - 1)];
    }
    return suffix;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The names in the folder `dir_fd`, without "." and "..".
std::vector<std::string> ListFolder(int dir_fd) {
    std::vector<std::string> names;
    io::UniqueFd list_fd(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    DIR* dir = list_fd.valid() ? fdopendir(list_fd.get()) : nullptr;
    if (dir == nullptr) {
        return names;
    }
    list_fd.Release();
    rewinddir(dir);
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

// Removes every file in the flat folder `dir_fd`, then the folder `name` in `parent_fd`.
bool RemoveFlatFolder(int parent_fd, const std::string& name, int dir_fd, std::string* error) {
    for (const std::string& item : ListFolder(dir_fd)) {
        if (io::Calls().unlinkat(dir_fd, item.c_str(), 0) != 0 && errno != ENOENT) {
            *error = "cannot remove the staging folder " + name + " (" + io::ErrorText(errno) + ")";
            return false;
        }
    }
    if (io::Calls().unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        *error = "cannot remove the staging folder " + name + " (" + io::ErrorText(errno) + ")";
        return false;
    }
    return true;
}

// What the file system holds at `path`: its type, or 0 when nothing; nullopt (errno
// set) when that cannot be told.
std::optional<mode_t> TypeAt(const io::Root& root, const std::string& path) {
    std::string leaf;
    io::UniqueFd parent = root.OpenParent(path, &leaf);
    if (!parent.valid()) {
        return errno == ENOENT ? std::optional<mode_t>(0) : std::nullopt;
    }
    struct stat info;
    if (fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::optional<mode_t>(0) : std::nullopt;
    }
    return info.st_mode & S_IFMT;
}

std::optional<bool> ExistsInFolder(int dir_fd, const std::string& name) {
    struct stat info;
    if (fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
}

// Whether `step` is done, read off the file system. Each answer holds only for the
// steps after it not done (or undone), which is why undoing goes newest first.
std::optional<bool> IsDone(const io::Root& root, int staging_fd, const CommitStep& step) {
    switch (step.kind) {
        case StepKind::kBackupFile: {
            return ExistsInFolder(staging_fd, step.staged);
        }
        case StepKind::kInstallFile: {
            auto staged = ExistsInFolder(staging_fd, step.staged);
            return staged ? std::optional<bool>(!*staged) : std::nullopt;
        }
        case StepKind::kMakeFolder: {
            auto type = TypeAt(root, step.path);
            return type ? std::optional<bool>(*type == S_IFDIR) : std::nullopt;
        }
        case StepKind::kRemoveFolder: {
            auto type = TypeAt(root, step.path);
            return type ? std::optional<bool>(*type == 0) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Runs `step` forwards, or backwards when `undo`. 0 or -1 with errno set.
int Perform(const io::Root& root, int staging_fd, const CommitStep& step, bool undo) {
    const io::FileSystemCalls& calls = io::Calls();
    std::string leaf;
    io::UniqueFd parent = root.OpenParent(step.path, &leaf);
    if (!parent.valid()) {
        return -1;
    }
    const char* staged = step.staged.c_str();
    const bool moves_in = (step.kind == StepKind::kInstallFile) != undo;
    switch (step.kind) {
        case StepKind::kBackupFile:
        case StepKind::kInstallFile:
            return moves_in ? calls.renameat(staging_fd, staged, parent.get(), leaf.c_str())
                            : calls.renameat(parent.get(), leaf.c_str(), staging_fd, staged);
        case StepKind::kMakeFolder:
        case StepKind::kRemoveFolder:
            return (step.kind == StepKind::kMakeFolder) != undo
                       ? calls.mkdirat(parent.get(), leaf.c_str(), step.mode)
                       : calls.unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR);
    }
    errno = EINVAL;
    return -1;
}

// Undoes, newest first, every step of `steps` that the file system shows done; the
// paths that could not be put back go to `*failed`.
void UndoSteps(const io::Root& root, int staging_fd, std::span<const CommitStep> steps,
               std::vector<std::string>* failed) {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        const std::optional<bool> done = IsDone(root, staging_fd, *step);
        if (!done || (*done && Perform(root, staging_fd, *step, true) != 0)) {
            failed->push_back(step->path);
        }
    }
}

// Flushes the staging folder and every folder that holds a path of `steps` (that still
// exists), so that the renames, removals and folders they made are on disk.
bool SyncFolders(const io::Root& root, int staging_fd, const std::string& staging_name,
                 std::span<const CommitStep> steps, std::string* error) {
    if (io::Calls().fsync(staging_fd) != 0) {
        *error = staging_name + ": cannot flush the folder (" + io::ErrorText(errno) + ")";
        return false;
    }
    std::set<std::string> folders = {""};
    for (const CommitStep& step : steps) {
        folders.insert(ParentOf(step.path));
    }
    for (const std::string& folder : folders) {
        io::UniqueFd fd = folder.empty()
                              ? io::UniqueFd(fcntl(root.fd(), F_DUPFD_CLOEXEC, 0))
                              : root.OpenBeneath(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!fd.valid() && (errno == ENOENT || errno == ENOTDIR)) {
            continue;  // removed by a later step, or a file took its place
        }
        if (!fd.valid() || io::Calls().fsync(fd.get()) != 0) {
            *error = (folder.empty() ? std::string(".") : folder) + ": cannot flush the folder (" +
                     io::ErrorText(errno) + ")";
            return false;
        }
    }
    return true;
}

std::string DescribeFailures(const std::vector<std::string>& failed,
                             const std::string& staging_name) {
    std::string text = "could not put back " + failed.front();
    if (failed.size() > 1) {
        text += " and " + std::to_string(failed.size() - 1) + " more";
    }
    return text + "; the originals are kept in " + staging_name;
}

const char* StepFailure(StepKind kind) {
    switch (kind) {
        case StepKind::kBackupFile:
            return "move the old file aside";
        case StepKind::kRemoveFolder:
            return "remove the folder";
        case StepKind::kMakeFolder:
            return "make the folder";
        case StepKind::kInstallFile:
            return "put the new file in place";
    }
    return "change";
}

bool PutsInPlace(StepKind kind) {
    return kind == StepKind::kMakeFolder || kind == StepKind::kInstallFile;
}

}  // namespace

std::string StagedName(size_t index) {
    return "n" + std::to_string(index);
}

std::string BackupName(size_t index) {
    return "o" + std::to_string(index);
}

StagingFolder::StagingFolder(const io::Root& root, std::string name, io::UniqueFd fd)
    : root_(&root), name_(std::move(name)), fd_(std::move(fd)) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : root_(other.root_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      removed_(other.removed_) {
    other.removed_ = true;
}

std::optional<StagingFolder> StagingFolder::Create(const io::Root& root, std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = kStagingPrefix + RandomSuffix();
        if (io::Calls().mkdirat(root.fd(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            *error = "cannot make the staging folder " + name + " (" + io::ErrorText(errno) + ")";
            return std::nullopt;
        }
        io::UniqueFd fd = root.OpenBeneath(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!fd.valid()) {
            *error = "cannot open the staging folder " + name + " (" + io::ErrorText(errno) + ")";
            io::Calls().unlinkat(root.fd(), name.c_str(), AT_REMOVEDIR);
            return std::nullopt;
        }
        return StagingFolder(root, std::move(name), std::move(fd));
    }
    *error = "cannot find a free name for the staging folder";
    return std::nullopt;
}

StagingFolder::~StagingFolder() {
    std::string ignored;
    Remove(&ignored);
}

bool StagingFolder::Remove(std::string* error) {
    if (removed_) {
        return true;
    }
    if (!RemoveFlatFolder(root_->fd(), name_, fd_.get(), error)) {
        return false;
    }
    removed_ = true;
    return true;
}

bool RemoveStagingFolder(const io::Root& root, const std::string& name, std::string* error) {
    io::UniqueFd fd = root.OpenBeneath(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return true;
        }
        *error = "cannot open the staging folder " + name + " (" + io::ErrorText(errno) + ")";
        return false;
    }
    return RemoveFlatFolder(root.fd(), name, fd.get(), error);
}

Commit::Commit(const io::Root& root, StagingFolder& staging, std::vector<CommitStep> steps)
    : root_(root), staging_(staging), steps_(std::move(steps)) {}

Commit::~Commit() {
    if (begun_ && !finished_) {
        std::string ignored;
        RollBack(&ignored);
    }
}

bool Commit::Begin(std::string* error) {
    // The staged files' names must be on disk before the journal: recovery reads a
    // staged file missing from the staging folder as one already installed.
    if (io::Calls().fsync(staging_.fd()) != 0) {
        *error = staging_.name() + ": cannot flush the folder (" + io::ErrorText(errno) + ")";
        return false;
    }
    // From here a failure rolls back, which also removes a journal written in part.
    begun_ = true;
    return WriteJournal(root_, {JournalState::kPrepared, staging_.name(), steps_}, error);
}

// Every step that took something away (an original moved aside, a folder removed) is
// flushed before the first step that puts something in its place: otherwise a crash
// could keep a new file that replaced an original whose move aside was lost.
bool Commit::Barrier(std::string* error) {
    barrier_done_ = true;
    return SyncFolders(root_, staging_.fd(), staging_.name(), steps_, error);
}

bool Commit::Do(size_t index, std::string* error) {
    const CommitStep& step = steps_.at(index);
    if (!barrier_done_ && PutsInPlace(step.kind) && !Barrier(error)) {
        return false;
    }
    if (Perform(root_, staging_.fd(), step, false) != 0) {
        *error =
            step.path + ": cannot " + StepFailure(step.kind) + " (" + io::ErrorText(errno) + ")";
        return false;
    }
    return true;
}

bool Commit::Finish(std::string* error) {
    if (!SyncFolders(root_, staging_.fd(), staging_.name(), steps_, error)) {
        return false;
    }
    commit_attempted_ = true;
    if (!WriteJournal(root_, {JournalState::kCommitted, staging_.name(), steps_}, error)) {
        // Undoing is safe only while the journal on disk still says prepared: once the
        // committed journal is in place (only the folder flush after it failed), a
        // recovery would keep the new tree, so this process must keep it too.
        Journal on_disk;
        std::string ignored;
        if (ReadJournal(root_, &on_disk, &ignored) != JournalRead::kRead ||
            on_disk.state != JournalState::kCommitted) {
            return false;
        }
        warning_ = *error;
    }
    finished_ = true;
    return true;
}

bool Commit::CleanUp(std::string* error) {
    return staging_.Remove(error) && RemoveJournal(root_, error);
}

bool Commit::RollBack(std::string* error) {
    if (!begun_ || finished_) {
        return true;
    }
    // A journal that may say committed must say prepared again before anything is
    // undone, or a crash during the undo would have recovery keep a half-undone tree.
    if (commit_attempted_ &&
        !WriteJournal(root_, {JournalState::kPrepared, staging_.name(), steps_}, error)) {
        staging_.Keep();
        finished_ = true;
        return false;
    }
    std::vector<std::string> failed;
    UndoSteps(root_, staging_.fd(), steps_, &failed);
    if (!failed.empty()) {
        *error = DescribeFailures(failed, staging_.name());
        staging_.Keep();
        finished_ = true;  // nothing more to try here; the journal stays for recovery
        return false;
    }
    // The originals must be back on disk before the journal that leads to them goes.
    std::string sync_error;
    if (!SyncFolders(root_, staging_.fd(), staging_.name(), steps_, &sync_error) ||
        !staging_.Remove(&sync_error) || !RemoveJournal(root_, &sync_error)) {
        // The tree is the old one; the journal stays, and the next call finishes this.
        staging_.Keep();
    }
    finished_ = true;
    return true;
}

bool LockFolder(const io::Root& root) {
    return flock(root.fd(), LOCK_EX | LOCK_NB) == 0;
}

namespace {

// Removes what an apply that never reached its journal left: the temporary journal
// and staging folders, which then hold only new files no step has used.
bool RemoveLeftovers(const io::Root& root, bool* removed, std::string* error) {
    struct stat info;
    if (fstatat(root.fd(), kJournalTempName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (io::Calls().unlinkat(root.fd(), kJournalTempName, 0) != 0) {
            *error =
                std::string(kJournalTempName) + ": cannot remove (" + io::ErrorText(errno) + ")";
            return false;
        }
        *removed = true;
    }
    for (const std::string& name : ListFolder(root.fd())) {
        if (!name.starts_with(kStagingPrefix) ||
            fstatat(root.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode)) {
            continue;
        }
        if (!RemoveStagingFolder(root, name, error)) {
            return false;
        }
        *removed = true;
    }
    return true;
}

Recovery FinishJournal(const io::Root& root, const Journal& journal, std::string* error) {
    if (journal.state == JournalState::kPrepared) {
        io::UniqueFd staging =
            root.OpenBeneath(journal.staging_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        // Without its staging folder an undo had already finished (the folder goes only
        // once the originals are back on disk): only the journal is left to remove.
        if (!staging.valid() && errno != ENOENT) {
            *error = "cannot open the staging folder " + journal.staging_name + " (" +
                     io::ErrorText(errno) + ")";
            return Recovery::kFailed;
        }
        if (staging.valid()) {
            std::vector<std::string> failed;
            UndoSteps(root, staging.get(), journal.steps, &failed);
            if (!failed.empty()) {
                *error = DescribeFailures(failed, journal.staging_name);
                return Recovery::kFailed;
            }
            if (!SyncFolders(root, staging.get(), journal.staging_name, journal.steps, error)) {
                return Recovery::kFailed;
            }
        }
    }
    if (!RemoveStagingFolder(root, journal.staging_name, error) || !RemoveJournal(root, error)) {
        return Recovery::kFailed;
    }
    return journal.state == JournalState::kPrepared ? Recovery::kUndone : Recovery::kCompleted;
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
