/*
 * Drives the apply-and-record loop through the callbacks it is given.
 */
#include "patchrun/chain.h"

namespace lumvex {

bool WalkChain(CPatchVerInfo& catalogue, const std::function<bool(const SPatchEntry&)>& apply,
               const std::function<bool(const SPatchEntry&)>& recorded) {
    while (const SPatchEntry* entry = catalogue.FindNextDiffPatch()) {
        if (!apply(*entry)) {
            return false;
        }
        // Comes before `recorded` because RunPatchChain saves the catalogue from there; it also
        // moves the next search on.
        catalogue.RecordAppliedPatch(*entry);
        if (recorded && !recorded(*entry)) {
            return false;
        }
    }
    return true;
}

}  // namespace lumvex
