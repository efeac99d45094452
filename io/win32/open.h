// Inside io on Windows: every open of an entry by its full path.
#pragma once

#include <windows.h>

#include <string>

#include "io/io.h"

namespace lumvex::io::win32 {

// Whom an open lets rename or remove the entry while it is open.
enum class Sharing {
    kAll,       // everyone: our own opens, so that our own renames of open files work
    kNoDelete,  // no one: a root, and a folder a walk goes through, stay where they are
                // while open so (Windows refuses to rename or remove them, so nothing
                // can put a link in their place). Such an open asks for a right that
                // takes part in sharing (traverse), or its sharing would not count.
};

// Opens the entry at the full path `path` as io's `flags` say (CreateFileW, with
// CREATE_NEW for kOpenCreateNew). Unless kOpenFollowLink asks to follow one, never
// follows a link: a symbolic link, junction or mount point (a reparse point that names
// another entry) as the last component is ELOOP, except for kOpenLocate without
// kOpenFolder, which opens the link itself; any other reparse point (a cloud placeholder,
// a deduplicated or compressed file) is opened as the file it stands for. kOpenFolder on anything
// but a folder is ENOTDIR, kOpenWrite on a folder (without kOpenFolder) EISDIR. Not inherited by
// child processes. The descriptor, or -1 with errno set. Not gated: the creating open of the
// table's "CreateFileW" entry calls it once the gate let it.
int OpenPath(const std::wstring& path, OpenFlags flags, Sharing sharing = Sharing::kAll);

// What the entry open as `handle` is: its attributes and reparse tag; false with the last
// error set when it cannot say.
bool AttributesOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO* info);

// True for a reparse point that names another entry (a symbolic link, a junction, a
// mount point): what io calls a link.
bool IsLink(const FILE_ATTRIBUTE_TAG_INFO& info);

}  // namespace lumvex::io::win32
