// Durable, all-or-nothing replacement of a small file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace lumvex::xml {

// Gives a new file, on its own descriptor, what it must have before it takes its name
// (an attribute, say); false stops the replacement.
using PrepareNewFile = std::function<bool(int fd)>;

// Replaces the entry `path` with a new file holding `content`: writes a temporary file
// ".<name>.tmp-XXXXXX" in the same folder, sets its mode and calls `prepare` on it,
// flushes it to disk, renames it over `path` and flushes the folder. On any failure the
// old entry stays byte for byte as it was and the temporary file is removed. The old
// entry is never written or followed: a symbolic link or a file with other hard links is
// replaced by the new file, and what it pointed to or shared stays as it was. The new
// file gets the old regular file's permission bits (with owner write), else 0644.
bool ReplaceFileDurably(const std::string& path, std::string_view content,
                        const PrepareNewFile& prepare = {});

// Removes the temporary files that an interrupted ReplaceFileDurably of `path` left
// beside it (a process killed before its rename). Entries are removed, never followed;
// run it only when no other replacement of `path` can be under way. True when none is
// left.
bool RemoveReplaceLeftovers(const std::string& path);

// The system calls ReplaceFileDurably makes, replaceable by tests to inject failures.
struct FileSystemCalls {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

// Swaps the calls in use and returns the previous ones. Tests only.
FileSystemCalls SetFileSystemCallsForTesting(const FileSystemCalls& calls);

}  // namespace lumvex::xml
