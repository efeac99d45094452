// Inside io on Windows: io's descriptors. Each is a small number standing for one HANDLE
// that this table owns (closing the descriptor closes the HANDLE), with what io needs to
// know of it besides: the full path it was opened by, for the calls that name an entry
// in a folder or work on the path, and the offset its writes go to. Safe from any thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumvex::io::win32 {

struct Descriptor {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring path;  // full "\\?\" path
    bool folder = false;
    // Where the next io::Write goes (io::SeekTo moves it). io keeps it itself, since a
    // read at an offset (io::ReadAt) moves the system's file pointer; shared with the
    // descriptor's duplicates, as POSIX descriptors share theirs.
    std::shared_ptr<std::atomic<uint64_t>> position;
};

// Descriptors alive at once: far more than an apply or a build holds.
inline constexpr size_t kMaxDescriptors = 1 << 16;

// Takes `descriptor.handle` into the table; its new number, or -1 (errno EMFILE, and the
// handle closed) when the table is full.
int Adopt(Descriptor descriptor);

// What `fd` stands for; nullopt with errno EBADF when it stands for nothing.
std::optional<Descriptor> Find(int fd);

// The HANDLE of `fd`; INVALID_HANDLE_VALUE with errno EBADF when it stands for nothing.
HANDLE HandleOf(int fd);

// The full path of the folder `fd`; nullopt with errno EBADF (no such descriptor) or
// ENOTDIR (not a folder).
std::optional<std::wstring> FolderPathOf(int fd);

// Ties `object` (the stand-in of a lock) to `fd`: it is closed when `fd` is. false with
// errno EBADF when `fd` stands for nothing (`object` is then closed).
bool AttachLock(int fd, HANDLE object);

// Marks `fd` as holding a byte-range lock, released before its handle is closed.
void MarkRangeLocked(int fd);

// Closes `fd` and everything tied to it. 0, or -1 with errno set.
int Close(int fd);

}  // namespace lumvex::io::win32
