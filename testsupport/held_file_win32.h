// Windows only: a file (or folder) held open as another program holds it, sharing reading
// and writing but not deletion, so that renaming, replacing or removing it meets a sharing
// violation until the handle goes.
#pragma once

#include <windows.h>

#include <filesystem>

namespace lumvex::testing {

class HeldFile {
  public:
    explicit HeldFile(const std::filesystem::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~HeldFile() { Close(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Lets go of the file now (from any one thread).
    void Close() {
        if (valid()) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

  private:
    HANDLE handle_;
};

}  // namespace lumvex::testing
