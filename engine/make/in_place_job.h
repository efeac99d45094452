// A content job rewritten in place (delta method 6): telling, before encoding starts,
// which replaced files qualify (so that the solid group and the memory budget know), and
// encoding them. Internal to the make library.
#pragma once

#include <cstdint>
#include <string>

#include "engine/make/encode_job.h"
#include "engine/make/memory_budget.h"

namespace lumvex::make {

// Whether the job's sizes let it be rewritten in place at all: a replaced file whose
// base is its own old version, both at least `min_size` (0: never), their sizes within
// the limits of in_place.h. Told from the planned operation alone.
bool MayBeInPlace(const ContentJob& job, uint64_t min_size);

// Sets `job.in_place` to the file's block map (FindInPlaceBlocks) when it is rewritten
// in place, after comparing the mapped old and new files (MayBeInPlace jobs only; others
// are left alone). False with a message naming the path in `*error` when a file cannot
// be read or failed while it was read.
bool FindInPlace(ContentJob& job, uint64_t min_size, std::string* error);

// The heap EncodeInPlaceJob takes for a job with its map at `level` within `memory`.
uint64_t InPlaceNeed(const ContentJob& job, int level, const MemoryLimits& memory);

// Encodes a job with its map: gathers the blocks, fills in the map's hashes, and sets
// the operation to the in-place method (a replace-delta whose base is its source) with
// the payload (in_place_payload.h), which waits in a spill file when its content is
// larger than `memory.spill_above`. False with a message naming the path in `*error`
// when a file cannot be read or failed while it was read, no method takes the blocks,
// or a spill file cannot be written.
bool EncodeInPlaceJob(ContentJob& job, int level, const MemoryLimits& memory, std::string* error);

}  // namespace lumvex::make
