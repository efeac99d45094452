/*
 * Makes a flat work folder directly beneath the installation root, names the files in it and
 * removes it. Create returns an object that owns the folder through one flag, which a move passes
 * on and Keep or Remove clears; while it is set, the destructor deletes the folder. That path and
 * RemoveStagingFolder, for a folder known only by name, end in the same helper.
 */
#include "engine/apply/staging_folder.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <utility>

#include "engine/apply/journal.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

std::string RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per process and shared by later calls, so each retry in Create draws a further
    // suffix.
    static std::minstd_rand random(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        // sizeof counts the terminating NUL: 37 - 1 leaves indexes 0 to 35.
        suffix += kLetters[random() % (sizeof kLetters - 1)];
    }
    return suffix;
}

// Removes every file in the flat folder open as `dir`, closes it, then removes the folder
// `name` in `parent_fd`. Closed first: Windows keeps the name of a folder removed while a
// handle of it is open until that handle goes, and a folder holding such a name cannot
// be removed.
bool RemoveFlatFolder(int parent_fd, const std::string& name, io::UniqueFd dir,
                      std::string* error) {
    const auto items = io::ListFolder(dir.get());
    if (!items) {
        *error = io::CannotText("list the staging folder " + name, errno);
        return false;
    }
    for (const std::string& item : *items) {
        // A file already gone counts as removed; another failure stops here and leaves the folder
        // with the files not yet reached.
        if (io::Unlinkat(dir.get(), item.c_str(), false) != 0 && errno != ENOENT) {
            *error = io::CannotText("remove the staging folder " + name, errno);
            return false;
        }
    }
    dir.Reset();
    if (io::Unlinkat(parent_fd, name.c_str(), true) != 0 && errno != ENOENT) {
        *error = io::CannotText("remove the staging folder " + name, errno);
        return false;
    }
    return true;
}

}  // namespace

std::string StagedName(size_t index) {
    return "n" + std::to_string(index);
}

std::string BackupName(size_t index) {
    return "o" + std::to_string(index);
}

std::string UndoName(size_t index) {
    return "u" + std::to_string(index);
}

std::string NewBytesName(size_t index) {
    return "w" + std::to_string(index);
}

// Swaps the leading letter and keeps the index: "u12" gives "w12". The name must not be empty, or
// substr(1) throws.
std::string NewBytesNameFor(const std::string& undo_name) {
    return "w" + undo_name.substr(1);
}

std::string BegunNameFor(const std::string& undo_name) {
    return "b" + undo_name.substr(1);
}

StagingFolder::StagingFolder(const io::Root& root, std::string name, io::UniqueFd fd)
    : root_(&root), name_(std::move(name)), fd_(std::move(fd)) {}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : root_(other.root_),
      name_(std::move(other.name_)),
      fd_(std::move(other.fd_)),
      owned_(other.owned_) {
    // Without this the moved-from object's destructor would delete the folder its new owner holds,
    // as when Create returns.
    other.owned_ = false;
}

std::optional<StagingFolder> StagingFolder::Create(const io::Root& root, std::string* error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = kStagingPrefix + RandomSuffix();
        if (io::Mkdirat(root.fd(), name.c_str(), 0700) != 0) {
            // Only a taken name is worth another draw; other errors end the search at once.
            if (errno == EEXIST) {
                continue;
            }
            *error = io::CannotText("make the staging folder " + name, errno);
            return std::nullopt;
        }
        io::UniqueFd fd = root.OpenBeneath(name, io::kOpenRead | io::kOpenFolder);
        if (!fd.valid()) {
            *error = io::CannotText("open the staging folder " + name, errno);
            // The error text is built first, since this call may overwrite errno.
            io::Unlinkat(root.fd(), name.c_str(), true);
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
    if (!owned_) {
        return true;
    }
    // Cleared before the attempt, so the destructor does not repeat a removal that failed.
    owned_ = false;
    return RemoveFlatFolder(root_->fd(), name_, std::move(fd_), error);
}

bool RemoveStagingFolder(const io::Root& root, const std::string& name, std::string* error) {
    io::UniqueFd fd = root.OpenBeneath(name, io::kOpenRead | io::kOpenFolder);
    if (!fd.valid()) {
        // An absent folder is success, so the removal can be repeated.
        if (errno == ENOENT) {
            return true;
        }
        *error = io::CannotText("open the staging folder " + name, errno);
        return false;
    }
    return RemoveFlatFolder(root.fd(), name, std::move(fd), error);
}

}  // namespace lumvex::apply
