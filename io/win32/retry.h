// Inside io on Windows: calls that meet a file another program holds open (the running
// game, an antivirus scanning what was just written, an indexer) try again for a moment
// before they fail.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace lumvex::io::win32 {

// Makes `call` (a Win32 call: true on success, else GetLastError() says why) and makes it
// again, sleeping a little longer each time (about 300 ms in all), while it fails with a
// sharing or lock violation or with access denied (which is also what a file whose
// removal is pending, or a target open without FILE_SHARE_DELETE, gives). Its last
// result; GetLastError() is the last call's.
bool RetryWhileInUse(const std::function<bool()>& call);

// After a call on `path` failed with ERROR_ACCESS_DENIED: whether the entry is there but
// held by another program so that it cannot be removed or replaced (rather than denied
// by its permissions). The last error is left as it was.
bool HeldByAnotherProgram(const std::wstring& path);

// Sets errno for the failure of a call on `path` (the entries' way out): a sharing
// violation, or access denied to an entry another program holds, is
// io::kInUseByAnotherProgram. Returns -1.
int FailOnPath(const std::wstring& path);

}  // namespace lumvex::io::win32
