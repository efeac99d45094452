// Inside io on Windows: removing or replacing a read-only file, as POSIX does whatever a
// file's mode. Windows refuses both while the file has the read-only attribute, and the
// attribute belongs to the file, not the name: a file with other hard links must keep it.
#pragma once

#include <string>

#include "io/win32/owned_handle.h"

namespace lumvex::io::win32 {

// Clears the read-only attribute of the file at `path` (when set) through a handle of
// its own, for as long as the object lives, and then sets it again on that handle: the
// file then lives on only under its other names, or still under `path` when the call
// failed, and either way is read-only as before.
class ReadOnlyLifted {
  public:
    ReadOnlyLifted() = default;
    ~ReadOnlyLifted();
    ReadOnlyLifted(const ReadOnlyLifted&) = delete;
    ReadOnlyLifted& operator=(const ReadOnlyLifted&) = delete;

    // Lifts the attribute of `path`; true when it was set and is now cleared. The last
    // error is kept.
    bool Lift(const std::wstring& path);

  private:
    OwnedHandle file_;
    unsigned long attributes_ = 0;
};

}  // namespace lumvex::io::win32
