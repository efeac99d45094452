// Durable, all-or-nothing replacement of a whole file, for the small files the patcher
// rewrites and the patch files the builder writes. Every call that changes the disk
// goes through the table of syscalls.h, so tests can fail or kill any of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/io.h"

namespace lumvex::io {

struct ReplaceOptions {
    // The new file's permission bits; when none are given, those of the old entry if it
    // is a regular file (with owner write added), else 0644.
    std::optional<Mode> mode;
    // Gives the new file, on its own descriptor, what it must have before it takes the
    // name (an extended attribute, say); false stops the replacement.
    std::function<bool(int fd)> prepare;
};

// Replaces the entry `path` with a new file holding `pieces`, one after the other:
// writes a temporary file ".<name>.tmp-XXXXXX" in the same folder, sets its mode, calls
// `prepare`, flushes it to disk, renames it over `path` and flushes the folder. On any
// failure (errno set) the old entry is as it was and the temporary file is removed; only
// a failed flush of the folder comes after the new file is in place. The old entry is
// never written or followed: a symbolic link or a file with other hard links is
// replaced, and what it pointed to or shared stays as it was.
bool ReplaceFileDurably(const std::string& path, std::span<const std::span<const uint8_t>> pieces,
                        const ReplaceOptions& options = {});
bool ReplaceFileDurably(const std::string& path, std::string_view content,
                        const ReplaceOptions& options = {});
// The same with the new file's content put on its descriptor by `write`, through the
// calls of io.h, as large as it likes without being held in memory; `write` returning
// false (errno set) stops the replacement as any failure does.
bool ReplaceFileDurably(const std::string& path, const std::function<bool(int fd)>& write,
                        const ReplaceOptions& options = {});

// Removes the temporary files that an interrupted ReplaceFileDurably of `path` left
// beside it (a process killed before its rename). Entries are removed, never followed;
// only while no other replacement of `path` can be under way. True when none is left.
bool RemoveReplaceLeftovers(const std::string& path);

}  // namespace lumvex::io
