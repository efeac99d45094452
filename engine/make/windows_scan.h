// What a tree holds that Windows cannot hold as it is, for the builder's summary.
// Internal to the make library.
#pragma once

#include "engine/make/make.h"
#include "engine/make/tree_scan.h"

namespace lumvex::make {

// The names of `tree`'s files and folders that Windows cannot hold, and its paths that
// differ only by letter case (see WindowsNames). Looks at the paths alone.
WindowsNames FindWindowsNames(const Tree& tree);

}  // namespace lumvex::make
