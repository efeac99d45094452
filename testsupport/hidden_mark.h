// The hidden and read-only marks a Windows program sees on a file, read and set by tests
// on every platform: on POSIX the convention Wine and Samba read (the extended attribute
// "user.DOSATTRIB" for hidden, the owner's write permission for read-only), on Windows
// the file's own attributes.
#pragma once

#include <filesystem>
#include <optional>

namespace lumvex::testing {

// Whether the file at `path` is marked hidden and nothing else (POSIX: user.DOSATTRIB is
// "0x2"; Windows: the hidden attribute without the read-only one); nullopt where the file
// system keeps no such mark (POSIX without user extended attributes).
std::optional<bool> MarkedHiddenAlone(const std::filesystem::path& path);

// Marks the file at `path` hidden and read-only, as a Windows program may leave it.
// Where the file system keeps no hidden mark, only read-only.
void MarkHiddenAndReadOnly(const std::filesystem::path& path);

}  // namespace lumvex::testing
