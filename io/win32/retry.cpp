/*
 * Repeats Win32 calls that fail because a file is in use, and tells such failures apart from
 * denied permissions when setting errno. The thread's last error carries the reason between these
 * steps, so each helper puts it back after its own calls.
 */
#include "io/win32/retry.h"

#include "io/io.h"
#include "io/win32/errors.h"

namespace lumvex::io::win32 {
namespace {

// The sleeps between tries, in milliseconds: 255 ms in all.
constexpr DWORD kFirstSleep = 1;
constexpr DWORD kLastSleep = 128;

bool WorthRetrying(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

}  // namespace

bool RetryWhileInUse(const std::function<bool()>& call) {
    for (DWORD sleep = kFirstSleep;; sleep *= 2) {
        if (call()) {
            return true;
        }
        const DWORD error = GetLastError();
        // The sleep doubles from 1 to 128, so after eight sleeps the ninth failure is final.
        if (!WorthRetrying(error) || sleep > kLastSleep) {
            return false;
        }
        Sleep(sleep);
        SetLastError(error);
    }
}

bool HeldByAnotherProgram(const std::wstring& path) {
    const DWORD error = GetLastError();
    // Asks for delete access but deletes nothing: a handle opened elsewhere without
    // FILE_SHARE_DELETE makes this a sharing violation, while denied permissions or a missing
    // entry give other errors.
    const HANDLE handle = CreateFileW(
        path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool held = handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    SetLastError(error);
    return held;
}

int FailOnPath(const std::wstring& path) {
    if (GetLastError() == ERROR_ACCESS_DENIED && HeldByAnotherProgram(path)) {
        return FailWith(kInUseByAnotherProgram);
    }
    return FailWithLastError();
}

}  // namespace lumvex::io::win32
