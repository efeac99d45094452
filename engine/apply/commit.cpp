#include "engine/apply/commit.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <set>

namespace lumvex::apply {
namespace {

constexpr char kStagingPrefix[] = ".lumvex-staging-";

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
    // The folder is flat and holds only files this engine put there.
    std::vector<std::string> names;
    io::UniqueFd list_fd(dup(fd_.get()));
    if (DIR* dir = list_fd.valid() ? fdopendir(list_fd.get()) : nullptr) {
        list_fd.Release();
        while (const dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    bool ok = true;
    for (const std::string& name : names) {
        if (io::Calls().unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    if (!ok || io::Calls().unlinkat(root_->fd(), name_.c_str(), AT_REMOVEDIR) != 0) {
        *error = "cannot remove the staging folder " + name_ + " (" + io::ErrorText(errno) + ")";
        return false;
    }
    removed_ = true;
    return true;
}

Commit::~Commit() {
    std::string ignored;
    RollBack(&ignored);
}

bool Commit::Do(const CommitStep& step, std::string* error) {
    const io::FileSystemCalls& calls = io::Calls();
    std::string leaf;
    io::UniqueFd parent = root_.OpenParent(step.path, &leaf);
    int result = -1;
    if (parent.valid()) {
        switch (step.kind) {
            case StepKind::kBackupFile:
                result =
                    calls.renameat(parent.get(), leaf.c_str(), staging_.fd(), step.staged.c_str());
                break;
            case StepKind::kRemoveFolder:
                result = calls.unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR);
                break;
            case StepKind::kMakeFolder:
                result = calls.mkdirat(parent.get(), leaf.c_str(), step.mode);
                break;
            case StepKind::kInstallFile:
                result =
                    calls.renameat(staging_.fd(), step.staged.c_str(), parent.get(), leaf.c_str());
                break;
        }
    }
    if (result != 0) {
        *error = step.path + ": cannot " +
                 (step.kind == StepKind::kBackupFile     ? "move the old file aside"
                  : step.kind == StepKind::kRemoveFolder ? "remove the folder"
                  : step.kind == StepKind::kMakeFolder   ? "make the folder"
                                                         : "put the new file in place") +
                 " (" + io::ErrorText(errno) + ")";
        return false;
    }
    done_.push_back(step);
    return true;
}

bool Commit::SyncFolders(std::string* error) {
    std::set<std::string> folders = {""};
    for (const CommitStep& step : done_) {
        folders.insert(ParentOf(step.path));
    }
    if (io::Calls().fsync(staging_.fd()) != 0) {
        *error = staging_.name() + ": cannot flush the folder (" + io::ErrorText(errno) + ")";
        return false;
    }
    for (const std::string& folder : folders) {
        io::UniqueFd fd = folder.empty()
                              ? io::UniqueFd(dup(root_.fd()))
                              : root_.OpenBeneath(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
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

bool Commit::Undo(const CommitStep& step) {
    const io::FileSystemCalls& calls = io::Calls();
    std::string leaf;
    io::UniqueFd parent = root_.OpenParent(step.path, &leaf);
    if (!parent.valid()) {
        return false;
    }
    switch (step.kind) {
        case StepKind::kBackupFile:
            return calls.renameat(staging_.fd(), step.staged.c_str(), parent.get(), leaf.c_str()) ==
                   0;
        case StepKind::kRemoveFolder:
            return calls.mkdirat(parent.get(), leaf.c_str(), step.mode) == 0;
        case StepKind::kMakeFolder:
            return calls.unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0;
        case StepKind::kInstallFile:
            return calls.renameat(parent.get(), leaf.c_str(), staging_.fd(), step.staged.c_str()) ==
                   0;
    }
    return false;
}

bool Commit::RollBack(std::string* error) {
    std::vector<std::string> failed;
    while (!done_.empty()) {
        if (!Undo(done_.back())) {
            failed.push_back(done_.back().path);
        }
        done_.pop_back();
    }
    if (failed.empty()) {
        return true;
    }
    *error = "could not put back " + failed.front();
    if (failed.size() > 1) {
        *error += " and " + std::to_string(failed.size() - 1) + " more";
    }
    *error += "; the originals are kept in " + staging_.name();
    staging_.Keep();
    return false;
}

}  // namespace lumvex::apply
