// Laying a delta's covers out as the payload's six streams and packing them. Internal
// to the sadelta library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/sadelta/cover_finder.h"

namespace lumvex::sadelta {

// A payload, and what its stored bytes were before and after packing.
struct Assembled {
    std::vector<uint8_t> payload;
    uint64_t stored_raw = 0;
    uint64_t stored_packed = 0;
};

// The payload that makes `new_data` from `old_data` with `covers` (sorted by new_pos, not
// overlapping, each inside both files): its header, then the six streams, each
// compressed on its own, on two threads; the bytes do not depend on the threads.
Assembled Assemble(const std::vector<Cover>& covers, std::span<const uint8_t> old_data,
                   std::span<const uint8_t> new_data);

}  // namespace lumvex::sadelta
