#include "engine/delta/anchors.h"

#include <xxhash.h>

namespace lumvex::delta {

uint64_t AnchorKey(const uint8_t* bytes) {
    return XXH3_64bits(bytes, kAnchorSpan);
}

AnchorFinder::AnchorFinder(int anchor_bits, uint64_t min_gap)
    : mask_((uint64_t{1} << anchor_bits) - 1), min_gap_(min_gap) {
    // A fixed xorshift sequence: the anchors, and so the patches, never depend on the run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (uint64_t& g : gear_) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        g = state;
    }
}

}  // namespace lumvex::delta
