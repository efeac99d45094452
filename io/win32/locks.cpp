// Exclusive locks without waiting (io::TryLockExclusive), on Windows.
//
// A file: LockFileEx on its first byte. Windows' locks are mandatory for their range
// (another handle cannot read or write a locked byte), which costs nothing for the lock
// files io is used on: they hold no bytes, and a lock past a file's end is allowed. A
// lock belongs to its handle, so two descriptors conflict even within one process, as
// two open descriptions of a POSIX flock do; it goes when the descriptor is closed or
// the process ends.
//
// A folder: Windows locks no folder. Its lock is a named event in the global namespace
// whose name is the folder's identity (volume serial number and file index, so every
// path to the folder meets the same lock): made by the first locker, refused to anyone
// who finds it there (or may not open it: another user's), and gone once the descriptor
// that made it is closed or its process ends. It locks out other lockers only, as a
// flock does, and never keeps anyone from reading, writing or renaming in the folder.
// A process of another session without the right to make global objects falls back to
// its session's namespace and is then not seen by other sessions.
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "io/io.h"
#include "io/win32/errors.h"
#include "io/win32/handles.h"

namespace lumvex::io {
namespace {

int LockFirstByte(int fd, HANDLE handle) {
    OVERLAPPED at{};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        win32::MarkRangeLocked(fd);
        return 0;
    }
    const DWORD error = GetLastError();
    return win32::FailWith(error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                               ? EWOULDBLOCK
                               : win32::ErrnoOf(error));
}

HANDLE MakeLockEvent(const wchar_t* namespace_prefix, const BY_HANDLE_FILE_INFORMATION& folder) {
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"%lslumvex-folder-lock-%08lx-%08lx%08lx",
                  namespace_prefix, folder.dwVolumeSerialNumber, folder.nFileIndexHigh,
                  folder.nFileIndexLow);
    return CreateEventW(nullptr, TRUE, FALSE, name);
}

int LockFolder(int fd, HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION folder;
    if (!GetFileInformationByHandle(handle, &folder)) {
        return win32::FailWithLastError();
    }
    HANDLE event = MakeLockEvent(L"Global\\", folder);
    if (event == nullptr && GetLastError() != ERROR_ACCESS_DENIED) {
        event = MakeLockEvent(L"Local\\", folder);
    }
    if (event == nullptr) {
        const DWORD error = GetLastError();
        return win32::FailWith(error == ERROR_ACCESS_DENIED ? EWOULDBLOCK : win32::ErrnoOf(error));
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return win32::FailWith(EWOULDBLOCK);
    }
    return win32::AttachLock(fd, event) ? 0 : -1;
}

}  // namespace

int TryLockExclusive(int fd) {
    const auto descriptor = win32::Find(fd);
    if (!descriptor) {
        return -1;
    }
    return descriptor->folder ? LockFolder(fd, descriptor->handle)
                              : LockFirstByte(fd, descriptor->handle);
}

}  // namespace lumvex::io
