// Inside io on Windows: the table's creating open, for the opens io makes its own way
// (the last component of a walk beneath a root).
#pragma once

#include <functional>

namespace lumvex::io::win32 {

// Asks the gate about a "CreateFileW" that makes `name` in the folder `dir`, then calls
// `open` unless the gate failed the call. The descriptor, or -1 with errno set.
int CreatingOpenWith(int dir, const char* name, const std::function<int()>& open);

}  // namespace lumvex::io::win32
