// Chooses the covers of a delta: stretches of the new file that are encoded as a
// byte-wise difference against a stretch of the old file. Internal to the sadelta library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/sadelta/cost_model.h"
#include "engine/sadelta/seed_finder.h"
#include "engine/sadelta/suffix_index.h"

namespace lumvex::sadelta {

// new[new_pos, new_pos + length) is encoded against old[old_pos, old_pos + length).
struct Cover {
    int64_t new_pos = 0;
    int64_t old_pos = 0;
    int64_t length = 0;
    friend bool operator==(const Cover&, const Cover&) = default;
};

// The seeds of one part [begin, end) of the new file; the parts are searched apart.
struct SeededPart {
    int64_t begin = 0;
    int64_t end = 0;
    std::vector<Seed> seeds;
};

// The seeds of the new file, found in `index` part by part (the whole file, or two halves
// on two threads when it is large). They do not depend on the cost model, so one
// finding serves every search of the same files.
std::vector<SeededPart> FindSeededParts(const SuffixIndex& index, std::span<const uint8_t> old_data,
                                        std::span<const uint8_t> new_data);

// Covers sorted by new_pos, not overlapping, each inside both files, chosen by `model`
// from the seeds of `parts` (FindSeededParts of the same files), a part a thread. The
// bytes of the new file outside every cover are stored as they are.
std::vector<Cover> FindCovers(const std::vector<SeededPart>& parts,
                              std::span<const uint8_t> old_data, std::span<const uint8_t> new_data,
                              const CostModel& model);

// Both of the above at once, for a single search.
std::vector<Cover> FindCovers(const SuffixIndex& index, std::span<const uint8_t> old_data,
                              std::span<const uint8_t> new_data, const CostModel& model);

}  // namespace lumvex::sadelta
