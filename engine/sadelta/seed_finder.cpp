/*
 * Scans the new file once from front to back, alternating between running along the current
 * diagonal and asking the index for a match on another. Only an index match adds a seed; stretches
 * followed along its diagonal, even past small changes, add none.
 */
#include "engine/sadelta/seed_finder.h"

#include <algorithm>
#include <span>

namespace lumvex::sadelta {

std::vector<Seed> FindSeeds(const SuffixIndex& index, const FilePair& files,
                            const SeedRules& rules) {
    std::vector<Seed> seeds;
    const int64_t end = files.end();
    int64_t diagonal = kNoDiagonal;
    int64_t searched_to = files.begin();
    int64_t i = files.begin();
    while (i < end) {
        if (diagonal != kNoDiagonal) {
            const int64_t run = files.RunForward(i, diagonal, end);
            if (run > 0) {
                i += run;
                continue;
            }
            // If bytes 100 to 102 differ and 103 to 118 agree, skip 3 gives the required run of
            // 16, and the next pass runs on from 103.
            int64_t resume = 0;
            for (int64_t skip = 1; skip <= rules.resume_within && i + skip < end; ++skip) {
                if (files.RunForward(i + skip, diagonal, rules.resume_run) >= rules.resume_run) {
                    resume = skip;
                    break;
                }
            }
            if (resume > 0) {
                i += resume;
                continue;
            }
        }
        const std::span<const uint8_t> key = files.NewFrom(i);
        // Where the same content lies more than once, the copy along the diagonal just
        // followed is preferred: naming a nearby diagonal costs fewer bits.
        const int64_t near = diagonal == kNoDiagonal ? SuffixIndex::kAnywhere : i + diagonal;
        const Match m = index.MayMatch(key) ? index.LongestMatch(key, near) : Match{};
        if (m.length >= rules.min_seed) {
            const int64_t d = m.old_pos - i;
            // The previous diagonal may have agreed by chance over bytes of this match, so it is
            // extended back, but never past the end of the last index match.
            const int64_t back = files.RunBackward(i, d, i - searched_to);
            seeds.push_back({i - back, d});
            diagonal = d;
            i += m.length;
            searched_to = i;
        } else {
            // The diagonal is kept, so the next byte is tried against it before the index.
            ++i;
        }
    }
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const Seed& a, const Seed& b) { return a.new_pos < b.new_pos; });
    return seeds;
}

}  // namespace lumvex::sadelta
