// Inside io on Windows: Win32 error codes as the errno values io's callers know, in one
// place.
#pragma once

#include <windows.h>

namespace lumvex::io::win32 {

// The errno value for the Win32 error `error` (a sharing violation is
// io::kInUseByAnotherProgram; an error without a closer match is EIO).
int ErrnoOf(DWORD error);

// Sets errno from GetLastError() and returns -1.
int FailWithLastError();

// Sets errno to `error` and returns -1.
int FailWith(int error);

}  // namespace lumvex::io::win32
