// What a package's baseline, its client full-patch version, does to each released version.
// The patcher patches a client only when each component of its version reaches the same
// component of the baseline (catalog's ReachesBaseline); that is not the newer-than order:
// with the baseline 1.0.9, 1.1.0 is newer and still refused (0 < 9).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tools/lumvex-pack/versioned_trees.h"

namespace lumvex::pack {

// The message box the patcher shows a client that does not reach the baseline, in UTF-8.
std::string BelowBaselineBoxText();

enum class BaselineStanding {
    kBelow,    // before the baseline in the newer-than order: not patched, by design
    kRefused,  // at or after it, yet a component falls short: the patcher refuses it
    kReaches,  // the patcher patches it
};

BaselineStanding StandingAgainst(const SPatchVersion& version, const SPatchVersion& baseline);

// Why the patcher refuses a version that stands kRefused against `baseline`.
std::string RefusalText(const std::string& baseline);

// The versions of `trees` from the one at `baseline` on that the patcher refuses with it.
std::vector<std::string> ShutOut(const std::vector<VersionedTree>& trees, size_t baseline);

// The earliest version before the last that, as the baseline, lets every version from it
// on in; nullopt when none does.
std::optional<std::string> BaselineLettingAllIn(const std::vector<VersionedTree>& trees);

}  // namespace lumvex::pack
