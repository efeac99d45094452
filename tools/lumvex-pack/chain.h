// The patcher's chain, for the tools that follow it without the patcher: the next patch
// is the catalogue's first newer entry, it is applied, recorded, and the search starts
// again against the version just recorded.
#pragma once

#include <functional>

#include "catalog/catalog.h"

namespace lumvex::pack {

// Walks the chain on `info` from its installed client version: hands each entry
// FindNextDiffPatch offers to `apply`; when that returns true, records the entry in the
// catalogue and calls `recorded` (when given), then searches again. True when no newer
// entry is left; false as soon as `apply` returns false (nothing recorded for it).
bool WalkChain(CPatchVerInfo& info, const std::function<bool(const SPatchEntry&)>& apply,
               const std::function<void()>& recorded = {});

}  // namespace lumvex::pack
