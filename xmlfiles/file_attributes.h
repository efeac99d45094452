// What stands for the hidden and read-only file attributes on Linux: the convention
// Wine and Samba read, so a Windows client running under Wine sees the same state.
//  - read-only is the absence of the owner's write permission;
//  - hidden is the extended attribute "user.DOSATTRIB" holding the text "0x2".
// Failures are ignored: a file system without user extended attributes is no error.
#pragma once

#include <string>

namespace lumvex::xml {

// Clears every attribute: gives the owner write permission and removes user.DOSATTRIB.
void SetFileAttributesNormal(const std::string& path);

// Makes the file hidden and nothing else: owner write permission, user.DOSATTRIB "0x2".
void SetFileAttributesHidden(const std::string& path);

}  // namespace lumvex::xml
