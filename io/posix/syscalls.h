// Inside io/posix: the open(2) flags of io's OpenFlags, and the "openat" entry for an open
// that io makes its own way (openat2 beneath a root, a walk of its components, O_TMPFILE).
#pragma once

#include <functional>

#include "io/io.h"

namespace lumvex::io::posix {

// The open(2) flags for `flags`, with what every open of io adds: O_CLOEXEC and O_NOFOLLOW,
// and O_NONBLOCK and O_NOCTTY unless the open is O_PATH (which takes nothing else).
int OpenFlagsOf(OpenFlags flags);

// Asks the gate about an "openat" that makes `name` in the folder `dir`, then calls `open`
// unless the gate failed the call. The descriptor, or -1 with errno set.
int OpenatCreatingWith(int dir, const char* name, const std::function<int()>& open);

}  // namespace lumvex::io::posix
