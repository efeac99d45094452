// Durable, all-or-nothing replacement of a small file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace lumvex::xml {

// Replaces the file at `path` with `content`: writes a temporary file in the same
// folder, flushes it to disk, renames it over `path` and flushes the folder. On any
// failure the old file stays byte for byte as it was and the temporary file is removed.
// A new file gets the old file's permission bits (with owner write), else 0644.
bool ReplaceFileDurably(const std::string& path, std::string_view content);

// The system calls ReplaceFileDurably makes, replaceable by tests to inject failures.
struct FileSystemCalls {
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

// Swaps the calls in use and returns the previous ones. Tests only.
FileSystemCalls SetFileSystemCallsForTesting(const FileSystemCalls& calls);

}  // namespace lumvex::xml
