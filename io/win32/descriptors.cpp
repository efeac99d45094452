// Owned descriptors, the opens of a path, reads at an offset, the write offset, duplicates
// and nameless temporary files, on Windows.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "io/io.h"
#include "io/syscalls.h"
#include "io/win32/errors.h"
#include "io/win32/handles.h"
#include "io/win32/open.h"
#include "io/win32/paths.h"
#include "io/win32/table.h"

namespace lumvex::io {

// Whether the close worked is not told here, unlike in Close() below. With fd_ back at -1, a
// second call does nothing.
void UniqueFd::Reset() {
    if (fd_ >= 0) {
        win32::Close(fd_);
        fd_ = -1;
    }
}

// Release() empties the owner before win32::Close runs, so a failed close is not tried again on a
// number that another open may have taken by then. An empty owner gives 0.
int UniqueFd::Close() {
    return fd_ >= 0 ? win32::Close(Release()) : 0;
}

UniqueFd Open(const std::string& path, OpenFlags flags, Mode mode) {
    return OpenAt(kCurrentFolder, path.c_str(), flags, mode);
}

UniqueFd OpenAt(int dir, const char* name, OpenFlags flags, Mode mode) {
    // A creating open is passed on with `dir` and `name` as they came; the others are turned into
    // a full path first.
    if ((flags & kOpenCreateNew) != 0) {
        return UniqueFd(OpenatCreating(dir, name, flags, mode));
    }
    const auto path = win32::PathAt(dir, name);
    return UniqueFd(path ? win32::OpenPath(*path, flags) : -1);
}

int64_t ReadAt(int fd, void* data, size_t size, uint64_t offset) {
    const HANDLE handle = win32::HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    // The offset travels in two 32-bit halves: 4294967312 (2^32 + 16) gives Offset 16 and
    // OffsetHigh 1.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    // ReadFile counts in 32 bits, so one call asks for 1 GiB at most. A request for 5 GiB comes
    // back short, and the caller has to ask again for the rest.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!ReadFile(handle, data, piece, &read, &where)) {
        // With an offset given, a read that starts at or past the end fails instead of reading
        // nothing; callers get 0 for it, as from pread.
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : win32::FailWithLastError();
    }
    return read;
}

int SeekTo(int fd, uint64_t offset) {
    const auto descriptor = win32::Find(fd);
    if (!descriptor) {
        return -1;
    }
    // Find gave a copy, but its `position` points to the counter the table holds, so the move is
    // seen by later writes and by duplicates.
    descriptor->position->store(offset);
    return 0;
}

UniqueFd Duplicate(int fd) {
    auto descriptor = win32::Find(fd);
    if (!descriptor) {
        return UniqueFd();
    }
    const HANDLE process = GetCurrentProcess();
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(process, descriptor->handle, process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        win32::FailWithLastError();
        return UniqueFd();
    }
    // Only the handle differs from the original: path, kind and the shared write offset are kept.
    // Locks are noted in the table's slot, not in Descriptor, so the new number starts without
    // them. If the table is full, Adopt closes the copy.
    descriptor->handle = copy;
    return UniqueFd(win32::Adopt(std::move(*descriptor)));
}

std::optional<uint64_t> DescriptorLimit() {
    return win32::kMaxDescriptors;  // the table's; Windows' own handles are not counted
}

namespace {

// The name a nameless temporary file has while it is open (Windows files always have
// one): hidden, in `folder`, gone when the file is closed.
constexpr std::string_view kUnnamedPrefix = ".lumvex-unnamed-";
constexpr int kUnnamedAttempts = 100;

std::string UnnamedCandidate() {
    // One generator per thread, seeded on first use, so that threads need no lock to draw names.
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Sixteen hexadecimal digits of a 64-bit number, and the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(kUnnamedPrefix) + digits;
}

}  // namespace

UniqueFd OpenUnnamedTemporary(const std::string& folder) {
    const auto folder_path = win32::FullPath(folder);
    if (!folder_path) {
        return UniqueFd();
    }
    for (int attempt = 0; attempt < kUnnamedAttempts; ++attempt) {
        const std::string name = UnnamedCandidate();
        const std::wstring path = *folder_path + L"\\" + *win32::Widen(name);
        // CREATE_NEW fails on a name that is taken, which ErrnoOf turns into EEXIST; that value
        // drives the loop.
        const int fd = win32::CreatingOpenWith(kCurrentFolder, name.c_str(), [&] {
            const HANDLE handle = CreateFileW(
                path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                return win32::FailWithLastError();
            }
            return win32::Adopt({.handle = handle, .path = path, .folder = false, .position = {}});
        });
        // Only a taken name is worth another try. Any other failure ends the loop with an empty
        // UniqueFd and its errno.
        if (fd >= 0 || errno != EEXIST) {
            return UniqueFd(fd);
        }
    }
    errno = EEXIST;
    return UniqueFd();
}

}  // namespace lumvex::io
