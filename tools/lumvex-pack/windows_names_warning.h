// The warning `make` (and `package`, per tree) gives about names in a tree that Windows
// players could not receive (make::WindowsNames). The patch holds them all the same: on
// Linux it applies as made; on Windows the engine refuses it before it writes anything.
#pragma once

#include <ostream>
#include <string>

#include "engine/make/make.h"

namespace lumvex::pack {

// Writes to `out`, when `names` holds anything, a heading naming `tree` (say "new tree
// trees/1.0.2"), then one indented line per name with its reason and one per set of paths
// that differ only by letter case:
//
//   lumvex-pack: warning: new tree trees/1.0.2 holds names Windows players could not receive:
//     aux.txt: a Windows device name
//     Same, same: differ only by letter case
//
// Writes nothing when `names` is empty.
void WarnWindowsNames(std::ostream& out, const std::string& tree, const make::WindowsNames& names);

}  // namespace lumvex::pack
