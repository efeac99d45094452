/*
 * Folds the many Win32 error codes into the fewer errno values that callers tell apart. A failed
 * system call usually ends in FailWithLastError, which reads the thread's last error, looks it up
 * with ErrnoOf and lets FailWith store it and supply the -1. Code that has already chosen an errno
 * value calls FailWith directly. The lookup itself changes nothing.
 */
#include "io/win32/errors.h"

#include <cerrno>

#include "io/io.h"

namespace lumvex::io::win32 {

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_NOT_READY:
            // A missing drive, share or medium counts as a missing entry.
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            // Kept apart from EACCES, so that a file someone else holds open is not taken for one
            // without permission.
            return kInUseByAnotherProgram;
        case ERROR_USER_MAPPED_FILE:
            return EBUSY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NEGATIVE_SEEK:
            return EINVAL;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return EOPNOTSUPP;
        default:  // ERROR_CRC, ERROR_IO_DEVICE, ERROR_READ_FAULT, ERROR_WRITE_FAULT, ...
            return EIO;
    }
}

int FailWithLastError() {
    // Has to come right after the failed call: another system call in between, even a CloseHandle
    // in a destructor, may replace the last error.
    return FailWith(ErrnoOf(GetLastError()));
}

int FailWith(int error) {
    errno = error;
    return -1;
}

}  // namespace lumvex::io::win32
