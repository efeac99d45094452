// The staging folder: a hidden folder ".lumvex-staging-XXXXXX" in the installation
// folder (the same file system, so moving a file in or out is one rename) that holds
// the staged new files ("n<index>") and, during a commit, the originals they replace
// ("o<index>"); for a file rewritten in place, its new bytes ("w<index>") and its old
// bytes ("u<index>"), each a region file (region_file.h), and once its rewrite has begun,
// the empty mark "b<index>". Internal to the apply library.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/io.h"

namespace lumvex::apply {

std::string StagedName(size_t index);
std::string BackupName(size_t index);
std::string UndoName(size_t index);
std::string NewBytesName(size_t index);
// The new bytes that go with the old bytes kept as `undo_name` (an UndoName), and the
// empty file that marks their rewrite begun.
std::string NewBytesNameFor(const std::string& undo_name);
std::string BegunNameFor(const std::string& undo_name);

// Owns a new staging folder. Until Keep() is called, the folder and everything in it is
// removed when the owner goes: that is right only while no journal refers to it, since
// from the journal on, what the folder holds is what recovery needs.
class StagingFolder {
  public:
    static std::optional<StagingFolder> Create(const io::Root& root, std::string* error);
    ~StagingFolder();
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }

    // Hands the folder over to the commit journal: it is no longer removed on exit.
    void Keep() { owned_ = false; }
    // The folder's descriptor, handed over to be closed before the folder is removed
    // (RemoveStagingFolder): Windows keeps the name of a folder removed while it is open
    // until its last handle goes. fd() is -1 from then on.
    io::UniqueFd TakeFd() { return std::move(fd_); }
    // Removes the folder and everything in it now, unless it was handed over, and closes
    // it; false with `*error` when that fails (it is then left for the next call on the
    // folder).
    bool Remove(std::string* error);

  private:
    StagingFolder(const io::Root& root, std::string name, io::UniqueFd fd);

    const io::Root* root_;
    std::string name_;
    io::UniqueFd fd_;
    bool owned_ = true;
};

// Removes the staging folder `name` (a flat folder of files) and everything in it; true
// when it is gone or was never there. Nothing of this process may hold it or a file in it
// open (Windows would keep their names).
bool RemoveStagingFolder(const io::Root& root, const std::string& name, std::string* error);

}  // namespace lumvex::apply
