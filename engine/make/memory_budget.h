// How much heap making a patch may take, and what each way of encoding one file takes
// of it. Internal to the make library.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/delta/delta.h"
#include "engine/delta/segmented.h"
#include "engine/make/make.h"

namespace lumvex::make {

// What encoding one file may take: heap, and where its payload goes when it may be
// large.
struct MemoryLimits {
    uint64_t budget = 0;  // bytes of heap (MemoryBudget)
    // The payload of a new file larger than this (at most kSpillAbove) is streamed to a
    // spill file in `spill_folder` as it is made (the zstd and segmented methods) or
    // moved there once made (the suffix-array method), instead of staying in memory.
    uint64_t spill_above = 0;
    std::filesystem::path spill_folder;
};

// The budget for `asked` bytes (MakeOptions::memory): `asked` itself, or when it is 0
// the smaller of 2 GiB and half the machine's physical memory.
uint64_t MemoryBudget(uint64_t asked);

// The most heap encoding a new file of `new_size` bytes from a base of `base_size`
// bytes with method `id` (1, 2 or 3) at zstd level `level` takes, the payload it holds
// in memory included (for the zstd methods, none from a new file past kSpillAbove,
// whose payload they stream out). Mapped files are not counted. It depends on the sizes
// and the level alone, never on where payloads wait, so that the methods chosen (and
// the patch) do not either.
uint64_t EncodeEstimate(delta::MethodId id, uint64_t base_size, uint64_t new_size, int level);

// The same for the segmented method cut by `limits`: its anchors, the largest of its
// segments' encodings, and the payload it gathers (none past kSpillAbove).
uint64_t SegmentedEstimate(const delta::segmented::Limits& limits, uint64_t base_size,
                           uint64_t new_size, int level);

// The most heap encoding a file rewritten in place takes (in_place_payload.h): its
// reference of `reference_size` bytes and content of `content_size` bytes held whole, the
// suffix-array delta over them when `suffix_array`, then a zstd prefix frame at `level`
// gathered in memory beside the first payload.
uint64_t InPlaceEstimate(uint64_t reference_size, uint64_t content_size, int level,
                         bool suffix_array);

}  // namespace lumvex::make
