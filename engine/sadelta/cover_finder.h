// Chooses the covers of a delta: stretches of the new file that are encoded as a
// byte-wise difference against a stretch of the old file. Internal to the sadelta library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/sadelta/cost_model.h"
#include "engine/sadelta/suffix_index.h"

namespace lumvex::sadelta {

// new[new_pos, new_pos + length) is encoded against old[old_pos, old_pos + length).
struct Cover {
    int64_t new_pos = 0;
    int64_t old_pos = 0;
    int64_t length = 0;
    friend bool operator==(const Cover&, const Cover&) = default;
};

// Covers sorted by new_pos, not overlapping, each inside both files, chosen by `model`.
// The bytes of the new file outside every cover are stored as they are.
std::vector<Cover> FindCovers(const SuffixIndex& index, std::span<const uint8_t> old_data,
                              std::span<const uint8_t> new_data, const CostModel& model);

}  // namespace lumvex::sadelta
