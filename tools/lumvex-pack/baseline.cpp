/*
 * Sorts versions against a baseline by two separate tests, order and component reach, and builds
 * on that to search a release list for a usable baseline. ShutOut applies StandingAgainst to a
 * stretch of the list, and BaselineLettingAllIn calls ShutOut for one candidate after another.
 */
#include "tools/lumvex-pack/baseline.h"

#include "patchrun/messages.h"
#include "text/utf.h"

namespace lumvex::pack {

std::string BelowBaselineBoxText() {
    return text::ToUtf8(g_strErrNoManualUpdate).value_or("");
}

BaselineStanding StandingAgainst(const SPatchVersion& version, const SPatchVersion& baseline) {
    // The order test comes first, so an older version counts as kBelow even though it also falls
    // short in a component.
    if (IsNewerThan(baseline, version)) {
        return BaselineStanding::kBelow;
    }
    return ReachesBaseline(version, baseline) ? BaselineStanding::kReaches
                                              : BaselineStanding::kRefused;
}

std::string RefusalText(const std::string& baseline) {
    return "the patcher refuses it with " + BelowBaselineBoxText() +
           ", because each component must reach the baseline " + baseline + "'s";
}

std::vector<std::string> ShutOut(const std::vector<VersionedTree>& trees, size_t baseline) {
    std::vector<std::string> refused;
    for (size_t i = baseline; i < trees.size(); ++i) {
        if (StandingAgainst(trees[i].parsed, trees[baseline].parsed) ==
            BaselineStanding::kRefused) {
            refused.push_back(trees[i].version);
        }
    }
    return refused;
}

std::optional<std::string> BaselineLettingAllIn(const std::vector<VersionedTree>& trees) {
    // The last version is no candidate, as it would let in only itself. Writing candidate + 1 also
    // keeps an empty list from wrapping below zero.
    for (size_t candidate = 0; candidate + 1 < trees.size(); ++candidate) {
        if (ShutOut(trees, candidate).empty()) {
            return trees[candidate].version;
        }
    }
    return std::nullopt;
}

}  // namespace lumvex::pack
