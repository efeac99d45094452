// How much heap making a patch may take, and what each way of encoding one file takes
// of it. Internal to the make library.
#pragma once

#include <cstdint>

#include "engine/delta/delta.h"
#include "engine/delta/segmented.h"

namespace lumvex::make {

// The budget for `asked` bytes (MakeOptions::memory): `asked` itself, or when it is 0
// the smaller of 2 GiB and half the machine's physical memory.
uint64_t MemoryBudget(uint64_t asked);

// The most heap encoding a new file of `new_size` bytes from a base of `base_size`
// bytes with method `id` (1, 2 or 3) at zstd level `level` takes, its payload
// included. Mapped files are not counted.
uint64_t EncodeEstimate(delta::MethodId id, uint64_t base_size, uint64_t new_size, int level);

// The same for the segmented method cut by `limits`: its anchors, the largest of its
// segments' encodings, and the payload it gathers.
uint64_t SegmentedEstimate(const delta::segmented::Limits& limits, uint64_t base_size,
                           uint64_t new_size, int level);

}  // namespace lumvex::make
