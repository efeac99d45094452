// What stands for the hidden and read-only file attributes on Linux: the convention
// Wine and Samba read, so a Windows client running under Wine sees the same state.
//  - read-only is the absence of the owner's write permission;
//  - hidden is the extended attribute "user.DOSATTRIB" holding the text "0x2".
// Failures are ignored: a file system without user extended attributes is no error.
//
// The path functions change only a file that belongs to the folder alone: a regular
// file reached without following a symbolic link, with no other name (hard link) for
// its inode, which might lie outside. Anything else is left as it is. The file is
// opened without blocking, so a FIFO put in its place cannot hang the caller.
#pragma once

#include <string>

namespace lumvex::xml {

// Clears every attribute: gives the owner write permission and removes user.DOSATTRIB.
void SetFileAttributesNormal(const std::string& path);

// Makes the file hidden and nothing else: owner write permission, user.DOSATTRIB "0x2".
void SetFileAttributesHidden(const std::string& path);

// Marks the open file `fd` hidden (user.DOSATTRIB "0x2"); its mode is left alone.
void MarkHidden(int fd);

}  // namespace lumvex::xml
