// Inside io: the "openat" entry for an open that io makes its own way (openat2 beneath a
// root, or a walk of its components).
#pragma once

#include <functional>

namespace lumvex::io {

// Asks the gate about an "openat" that makes `name` in the folder `dir`, then calls `open`
// unless the gate failed the call. The descriptor, or -1 with errno set.
int OpenatCreatingWith(int dir, const char* name, const std::function<int()>& open);

}  // namespace lumvex::io
