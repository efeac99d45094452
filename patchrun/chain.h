// The chain rule as one loop: the next patch is the catalogue's first newer entry; once
// it is applied it is recorded, and the search starts again against the version just
// recorded. The patch run walks it applying each patch; `lumvex-pack plan` walks it
// applying none.
#pragma once

#include <functional>

#include "catalog/catalog.h"

namespace lumvex {

// Hands each entry CPatchVerInfo::FindNextDiffPatch offers to `apply`; when that returns
// true, records the entry in `catalogue` and calls `recorded` (when given), which may stop
// the walk by returning false. True when no newer entry is left; false as soon as `apply`
// or `recorded` returns false.
bool WalkChain(CPatchVerInfo& catalogue, const std::function<bool(const SPatchEntry&)>& apply,
               const std::function<bool(const SPatchEntry&)>& recorded = {});

}  // namespace lumvex
