// The Windows table of the file-system layer's system calls (io/syscalls.h): one list of
// entries named for the Win32 function each makes, and one wrapper per io function that
// names its entry, asks the gate once and makes the real call (with its retries while
// another program holds the file, inside the entry).
#include "io/syscalls.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "io/io.h"
#include "io/syscall_gate.h"
#include "io/win32/errors.h"
#include "io/win32/handles.h"
#include "io/win32/open.h"
#include "io/win32/owned_handle.h"
#include "io/win32/paths.h"
#include "io/win32/read_only.h"
#include "io/win32/retry.h"
#include "io/win32/table.h"

namespace lumvex::io {
namespace {

using win32::FailOnPath;
using win32::FailWith;
using win32::FailWithLastError;

// The table, in its order. Syncfs, CopyFileRange and the write-back calls have no entry:
// Windows offers nothing they could stand for (syncfs.h's callers fall back).
constexpr std::string_view kEntries[] = {
    "SetFileInformationByHandle",  // Fallocate: FileAllocationInfo
    "SetEndOfFile",                // Ftruncate
    "WriteFile",                   // Write
    "FlushFileBuffers",            // Fsync
    "MoveFileExW",                 // Renameat
    "DeleteFileW",                 // Unlinkat of a file
    "RemoveDirectoryW",            // Unlinkat of a folder
    "CreateDirectoryW",            // Mkdirat
    "SetFileAttributesW",          // Fchmod (read-only), MarkHidden (hidden)
    "GetDiskFreeSpaceExW",         // Fstatvfs
    "CreateFileW",                 // OpenatCreating, and every open that may make a file
};

// The entry of `name` in the table.
consteval std::string_view Entry(std::string_view name) {
    return EntryIn(kEntries, name);
}

// The handle and path of `fd`, for an entry's real call.
struct Target {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;
    bool folder = false;
};

std::optional<Target> TargetOf(int fd) {
    auto descriptor = win32::Find(fd);
    if (!descriptor) {
        return std::nullopt;
    }
    return Target{descriptor->handle, std::move(descriptor->path), descriptor->folder};
}

// The entry's attributes with `attribute` set or cleared, through "SetFileAttributesW" on
// its path (already asked of the gate).
int SetAttribute(int fd, DWORD attribute, bool set) {
    const auto target = TargetOf(fd);
    if (!target) {
        return -1;
    }
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(target->handle, FileBasicInfo, &info, sizeof info)) {
        return FailWithLastError();
    }
    DWORD attributes = info.FileAttributes & ~FILE_ATTRIBUTE_NORMAL;
    attributes = set ? attributes | attribute : attributes & ~attribute;
    if (attributes == 0) {
        attributes = FILE_ATTRIBUTE_NORMAL;
    }
    return SetFileAttributesW(target->path.c_str(), attributes) ? 0 : FailWithLastError();
}

// Flushes `path` on a handle of its own with write access (a folder, or a file open only
// for reading: FlushFileBuffers needs write access).
int FlushByPath(const std::wstring& path) {
    const win32::OwnedHandle handle(
        CreateFileW(path.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        return FailWithLastError();
    }
    return FlushFileBuffers(handle.get()) ? 0 : FailWithLastError();
}

}  // namespace

std::span<const std::string_view> SyscallNames() {
    return kEntries;
}

int Fallocate(int fd, uint64_t length) {
    return Gated({.call = Entry("SetFileInformationByHandle"), .fd = fd, .size = length}, [&] {
        FILE_ALLOCATION_INFO info{};
        info.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
        const HANDLE handle = win32::HandleOf(fd);
        if (handle == INVALID_HANDLE_VALUE) {
            return -1;
        }
        if (SetFileInformationByHandle(handle, FileAllocationInfo, &info, sizeof info)) {
            return 0;
        }
        // Where the file system (or Wine) cannot reserve room ahead, the room is taken as
        // the file is written; SetEndOfFile of NTFS has already allocated it.
        const DWORD error = GetLastError();
        return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_NOT_SUPPORTED ||
                       error == ERROR_INVALID_FUNCTION
                   ? 0
                   : FailWithLastError();
    });
}

int Ftruncate(int fd, uint64_t length) {
    return Gated({.call = Entry("SetEndOfFile"), .fd = fd, .size = length}, [&] {
        const HANDLE handle = win32::HandleOf(fd);
        if (handle == INVALID_HANDLE_VALUE) {
            return -1;
        }
        // io keeps the write offset itself (handles.h), so the file pointer is free here.
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(length);
        return SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle)
                   ? 0
                   : FailWithLastError();
    });
}

int64_t Write(int fd, const void* data, size_t size) {
    const int verdict = AskGate({.call = Entry("WriteFile"), .fd = fd, .data = data, .size = size});
    if (verdict == kAnsweredByGate) {
        return static_cast<int64_t>(size);
    }
    if (verdict != kRunRealCall) {
        return FailWith(verdict);
    }
    const auto descriptor = win32::Find(fd);
    if (!descriptor) {
        return -1;
    }
    // One WriteFile takes a DWORD; WriteAll writes the rest.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    const uint64_t at = descriptor->position->load();
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD written = 0;
    if (!WriteFile(descriptor->handle, data, piece, &written, &where)) {
        return FailWithLastError();
    }
    descriptor->position->store(at + written);
    return written;
}

int Fsync(int fd) {
    return Gated({.call = Entry("FlushFileBuffers"), .fd = fd}, [&] {
        const auto target = TargetOf(fd);
        if (!target) {
            return -1;
        }
        if (target->folder) {
            return FlushByPath(target->path);
        }
        if (FlushFileBuffers(target->handle)) {
            return 0;
        }
        return GetLastError() == ERROR_ACCESS_DENIED ? FlushByPath(target->path)
                                                     : FailWithLastError();
    });
}

int Syncfs(int) {
    return FailWith(ENOSYS);
}

int Renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return Gated({.call = Entry("MoveFileExW"), .fd = to_dir, .name = to}, [&] {
        const auto from_path = win32::PathAt(from_dir, from);
        const auto to_path = from_path ? win32::PathAt(to_dir, to) : std::nullopt;
        if (!to_path) {
            return -1;
        }
        constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        win32::ReadOnlyLifted target;
        const bool moved = win32::RetryWhileInUse([&] {
            if (MoveFileExW(from_path->c_str(), to_path->c_str(), kFlags)) {
                return true;
            }
            // A read-only file is replaced all the same; then tried again at once.
            return GetLastError() == ERROR_ACCESS_DENIED && target.Lift(*to_path) &&
                   MoveFileExW(from_path->c_str(), to_path->c_str(), kFlags);
        });
        if (moved) {
            return 0;
        }
        if (GetLastError() == ERROR_ACCESS_DENIED && win32::HeldByAnotherProgram(*to_path)) {
            return FailWith(kInUseByAnotherProgram);
        }
        return FailOnPath(*from_path);
    });
}

int Unlinkat(int dir, const char* name, bool folder) {
    const std::string_view entry = folder ? Entry("RemoveDirectoryW") : Entry("DeleteFileW");
    return Gated({.call = entry, .fd = dir, .name = name}, [&] {
        const auto path = win32::PathAt(dir, name);
        if (!path) {
            return -1;
        }
        const auto remove = [&] {
            return (folder ? RemoveDirectoryW(path->c_str()) : DeleteFileW(path->c_str())) != 0;
        };
        win32::ReadOnlyLifted entry;
        const bool removed = win32::RetryWhileInUse([&] {
            // A read-only entry is removed all the same; then tried again at once.
            return remove() ||
                   (GetLastError() == ERROR_ACCESS_DENIED && entry.Lift(*path) && remove());
        });
        return removed ? 0 : FailOnPath(*path);
    });
}

int Mkdirat(int dir, const char* name, Mode) {
    return Gated({.call = Entry("CreateDirectoryW"), .fd = dir, .name = name}, [&] {
        const auto path = win32::PathAt(dir, name);
        if (!path) {
            return -1;
        }
        return CreateDirectoryW(path->c_str(), nullptr) ? 0 : FailWithLastError();
    });
}

int Fchmod(int fd, Mode mode) {
    return Gated({.call = Entry("SetFileAttributesW"), .fd = fd}, [&] {
        // Windows has one permission bit of its own: read-only, which follows the owner's
        // write bit. A folder's read-only attribute means something else (a customised
        // folder), so folders keep theirs.
        const auto target = TargetOf(fd);
        if (!target) {
            return -1;
        }
        return target->folder ? 0 : SetAttribute(fd, FILE_ATTRIBUTE_READONLY, (mode & 0200) == 0);
    });
}

int MarkHidden(int fd, bool hidden) {
    return Gated({.call = Entry("SetFileAttributesW"), .fd = fd},
                 [&] { return SetAttribute(fd, FILE_ATTRIBUTE_HIDDEN, hidden); });
}

int Fstatvfs(int fd, uint64_t* free_bytes) {
    return Gated({.call = Entry("GetDiskFreeSpaceExW"), .fd = fd, .free_bytes = free_bytes}, [&] {
        const auto target = TargetOf(fd);
        if (!target) {
            return -1;
        }
        // A folder, with its trailing separator (which a "\\?\UNC\" path needs).
        const std::wstring folder =
            (target->folder ? target->path : win32::ParentOf(target->path)) + L"\\";
        ULARGE_INTEGER available;
        if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
            return FailWithLastError();
        }
        *free_bytes = available.QuadPart;
        return 0;
    });
}

namespace win32 {

int CreatingOpenWith(int dir, const char* name, const std::function<int()>& open) {
    const int verdict = AskGate({.call = Entry("CreateFileW"), .fd = dir, .name = name});
    if (verdict == kRunRealCall) {
        return open();
    }
    if (verdict == kAnsweredByGate) {
        std::fputs("lumvex: a gate answered a CreateFileW, which only the real call can do\n",
                   stderr);
        std::abort();
    }
    return FailWith(verdict);
}

}  // namespace win32

int OpenatCreating(int dir, const char* name, OpenFlags flags, Mode) {
    if ((flags & kOpenCreateNew) == 0) {
        return FailWith(EINVAL);
    }
    return win32::CreatingOpenWith(dir, name, [&] {
        const auto path = win32::PathAt(dir, name);
        return path ? win32::OpenPath(*path, flags) : -1;
    });
}

int64_t CopyFileRange(int, uint64_t*, int, uint64_t*, size_t) {
    return FailWith(ENOSYS);
}

int StartWriteback(int, uint64_t, uint64_t) {
    return 0;  // a hint Windows has no call for; the flush that follows writes it all
}

int WriteBackAndWait(int, uint64_t, uint64_t) {
    return 0;  // the same: FlushFileBuffers waits, and reports what failed
}

}  // namespace lumvex::io
