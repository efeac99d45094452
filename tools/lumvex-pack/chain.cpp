/*
 * Drives the catalogue one entry at a time, while the caller's `apply` does the work and decides
 * by its result whether to go on.
 */
#include "tools/lumvex-pack/chain.h"

namespace lumvex::pack {

bool WalkChain(CPatchVerInfo& info, const std::function<bool(const SPatchEntry&)>& apply,
               const std::function<void()>& recorded) {
    while (const SPatchEntry* entry = info.FindNextDiffPatch()) {
        if (!apply(*entry)) {
            return false;
        }
        info.RecordAppliedPatch(*entry);
        if (recorded) {
            recorded();
        }
    }
    return true;
}

}  // namespace lumvex::pack
