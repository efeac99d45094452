// The solid group (delta method 5): once every file is encoded alone, the small ones are
// encoded again together, as one payload against their bases together (a suffix-array
// delta, or a zstd prefix frame for a small group when that is smaller), so that a file
// can reuse what another file already said and the entropy coder does not start afresh
// for each. The group takes their place when its payload is smaller than theirs
// together. Internal to the make library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/make/encode_job.h"

namespace lumvex::make {

// Tries the solid group on `jobs`, each already encoded alone (Encode). The candidates
// are the jobs of at most 64 MiB (base plus new file) that did not take the segmented
// method, in manifest order (by path, then kind), taken while their bases together stay
// within 96 MiB and their bases and new files together within 192 MiB. They are encoded
// with the suffix-array delta and, when bases and new files together are at most 4 MiB,
// also as a zstd prefix frame at the level ZstdLevelFor gives that total; the smaller
// payload is the group's. When the group's payload is smaller than the candidates' own payloads
// together, each candidate goes back to its planned operation (with its base, if it had one) with
// the solid method, and the first carries the group's payload while the others carry
// none. With a `budget` (bytes of heap) below 1 GiB, the 96 and 192 MiB caps shrink in
// proportion. Returns false with a message naming the path in `*error` when a file cannot
// be read or changed since it was hashed.
bool TrySolidGroup(std::vector<ContentJob>& jobs, int level, uint64_t budget, std::string* error);

}  // namespace lumvex::make
