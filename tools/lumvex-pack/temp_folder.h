// A folder made fresh for one job and removed, with everything in it, when the job is
// done, unless it is kept.
#pragma once

#include <filesystem>
#include <string>

namespace lumvex::pack {

class TempFolder {
  public:
    // Makes a new folder named `prefix` followed by six random characters,
    // with the permissions `mode`. path() is empty when it could not be made.
    TempFolder(const std::filesystem::path& prefix, std::filesystem::perms mode);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder stays (it was renamed into place, for one).
    void Keep() { path_.clear(); }
    // Removes the folder with everything in it now. Another thread may still be making a
    // file in it: the removal is repeated until the folder itself is gone, after which
    // nothing can be made in it. False with the reason in `*error` when it cannot be
    // removed.
    bool Remove(std::string* error);

  private:
    std::filesystem::path path_;
};

}  // namespace lumvex::pack
