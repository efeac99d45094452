// The system calls of the file-system layer: every call that changes the file system (or
// reports on its room) goes through one table of named entries per platform, and through
// the functions below, which each make one call of one entry. The names are each
// platform's own names of its calls (POSIX: "fsync", "renameat", ...; Windows:
// "FlushFileBuffers", "MoveFileExW", ...), so that a test can fail or kill a call by its
// name; the table's order is the order of SyscallNames(). A platform without a call that
// is only an optimisation has no entry for it: its function answers -1 with errno ENOSYS
// (the callers fall back), or 0 without a call where it is a pure hint.
//
// Every entry asks the gate first, when a test has put one in front of the table
// (SetSyscallGateForTesting): the gate may let the real call run, answer it itself, or
// make it fail with an errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "io/io.h"

namespace lumvex::io {

// One call as a gate sees it.
struct SyscallArgs {
    std::string_view call;  // the entry, as the system names the call ("renameat")
    // The descriptor worked on; for a call on a name inside a folder, the folder.
    int fd = -1;
    // The name made (mkdirat, openat), renamed to (renameat) or removed (unlinkat); else "".
    const char* name = "";
    const void* data = nullptr;      // write: the bytes
    uint64_t size = 0;               // write: how many bytes; the length-taking calls: the length
    uint64_t* free_bytes = nullptr;  // fstatvfs: where the free room goes
};

// What a gate decides for one call: kRunRealCall makes the real call; kAnsweredByGate
// reports success without it (the gate did the call's work, or filled in free_bytes; write
// and copy_file_range then count the whole length as done; openat cannot be answered, as
// only the real call makes a descriptor); any other value fails the call with that errno.
inline constexpr int kRunRealCall = 0;
inline constexpr int kAnsweredByGate = -1;
using SyscallGate = std::function<int(const SyscallArgs&)>;

// The names of the table's entries, in its order.
std::span<const std::string_view> SyscallNames();

// Puts `gate` in front of every entry (an empty one lets every call through) and returns
// the gate that was there. The gate is called from whichever thread makes the call. Tests
// only.
SyscallGate SetSyscallGateForTesting(SyscallGate gate);

// The entries: each is the system call of its name (the POSIX names below), asked of the
// gate first. 0 (or what the call returns on success), or -1 with errno set. A `dir`
// argument is a folder descriptor or kCurrentFolder (io.h).
int Fallocate(int fd, uint64_t length);  // "fallocate": reserves [0, length) (posix_fallocate)
int Ftruncate(int fd, uint64_t length);  // "ftruncate"
int64_t Write(int fd, const void* data, size_t size);  // "write": one write(2)
int Fsync(int fd);  // "fsync": of a file or of a folder (opened kOpenRead | kOpenFolder)
// "syncfs": flushes the whole file system that holds `fd`; see flush.h for where it stands
// in for fsyncs.
int Syncfs(int fd);
int Renameat(int from_dir, const char* from, int to_dir, const char* to);  // "renameat"
// "unlinkat": removes the file (or link), or with `folder` the empty folder, `name`.
int Unlinkat(int dir, const char* name, bool folder);
int Mkdirat(int dir, const char* name, Mode mode);  // "mkdirat"
int Fchmod(int fd, Mode mode);                      // "fchmod"
// "fstatvfs": the bytes an unprivileged writer may still use on the file system of `fd`.
int Fstatvfs(int fd, uint64_t* free_bytes);
// "openat" of a file it makes: `flags` (io.h's OpenFlags) must hold kOpenCreateNew
// (EINVAL otherwise). The descriptor, or -1 with errno set.
int OpenatCreating(int dir, const char* name, OpenFlags flags, Mode mode);
// "copy_file_range": copies up to `length` bytes within the kernel, moving both offsets on;
// how many it copied, or -1 with errno set (ENOSYS and the like where it cannot).
int64_t CopyFileRange(int from, uint64_t* from_at, int to, uint64_t* to_at, size_t length);
// "sync_file_range": starts writing the dirty pages of [offset, offset + length) of `fd`
// to the disk and returns without waiting (SYNC_FILE_RANGE_WRITE). A hint.
int StartWriteback(int fd, uint64_t offset, uint64_t length);
// "sync_file_range": writes the dirty pages of [offset, offset + length) of `fd` to the
// disk and waits until they are there (SYNC_FILE_RANGE_WAIT_BEFORE | _WRITE | _WAIT_AFTER).
// Not a flush: the disk's cache and the file's metadata are left to Fsync or Syncfs.
int WriteBackAndWait(int fd, uint64_t offset, uint64_t length);
// Marks the file `fd` hidden from a Windows player's folder views, or takes the mark away:
// POSIX: "fsetxattr" of the extended attribute "user.DOSATTRIB" = "0x2" (where Samba and
// Wine read it from), or "fremovexattr" of it; Windows: the hidden attribute.
int MarkHidden(int fd, bool hidden);

// Helpers built on the entries.

// Writes all of `size` bytes at the file's offset, one "write" after another, retrying
// short and interrupted writes. 0, or -1 with errno set.
int WriteAll(int fd, const void* data, size_t size);
// Gives `fd` exactly `length` bytes with their blocks reserved ("ftruncate", then
// "fallocate" unless the length is 0): the point where the engine's writes can fail for
// want of space or for an I/O error.
int Allocate(int fd, uint64_t length);
// Makes a new file of mode 0600 named by `path` with its last six characters ("XXXXXX")
// replaced by letters and digits that make a name not yet taken, as mkostemp does, through
// "openat". The descriptor (open for reading and writing), or -1 with errno set.
int MakeTemporaryFile(std::string* path);

}  // namespace lumvex::io
