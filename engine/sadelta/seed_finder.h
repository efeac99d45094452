// The exact matches between the new and the old file that the cover search starts from.
// Internal to the sadelta library.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sadelta/file_pair.h"
#include "engine/sadelta/suffix_index.h"

namespace lumvex::sadelta {

// Where an exact match starts, and along which diagonal (old_pos - new_pos) it runs.
struct Seed {
    int64_t new_pos;
    int64_t diagonal;
};

struct SeedRules {
    // The shortest exact match the search keeps; the index's filter needs it no shorter.
    int64_t min_seed = SuffixIndex::kFilterLength;
    int64_t resume_run = 16;    // an agreeing run this long after a few changed
    int64_t resume_within = 8;  // bytes means the same diagonal goes on
};

// The exact matches worth considering in files.begin() to files.end(), by new_pos. The
// search follows the diagonal it found last and searches the index again only where that
// diagonal stops agreeing for good.
std::vector<Seed> FindSeeds(const SuffixIndex& index, const FilePair& files,
                            const SeedRules& rules);

}  // namespace lumvex::sadelta
