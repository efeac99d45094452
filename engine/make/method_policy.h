// Which delta methods the builder tries on a file, in which order, at which zstd level,
// and within which memory budget. Internal to the make library.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/delta/segmented.h"
#include "engine/make/memory_budget.h"

namespace lumvex::make {

// The zstd level for a job of `job_bytes` (base plus new file) when `asked` was asked
// for: `asked` up to 4 MiB, at most 9 up to 64 MiB, at most 3 above. It depends only on
// the sizes, so the patch still depends only on the trees and the options.
int ZstdLevelFor(int asked, uint64_t job_bytes);

// What the policy looks at in a file to encode.
struct JobShape {
    uint64_t base_size = 0;
    uint64_t new_size = 0;
    bool has_base = false;
    bool exact_copy = false;  // the base holds exactly the new content
};

// One way to encode a file: a delta method, for the segmented method how it cuts the
// file, and the heap it takes (memory_budget.h).
struct EncodeChoice {
    const delta::Method* method = nullptr;
    delta::segmented::Limits limits;  // the segmented method's only
    uint64_t estimate = 0;
};

// The ways to try on a file at zstd level `level` (ZstdLevelFor's) within `limits`, in
// order: the methods that start from a base when it has one, then
// those without one, which are worth trying only when none of the first could take
// the file. None without a base for an exact copy, where nothing beats a delta. Never
// the solid method, which takes a group of files (solid_group.h), nor the in-place one,
// which takes only the blocks its map names (in_place.h).
//
// A method whose estimate exceeds the budget is left out. When that leaves out the
// suffix-array method, the segmented method takes the file whatever its size, its
// segments and slack cut down until its estimate fits, its segments using the
// suffix-array method where that fits too (and the file is below that method's own
// limit; past it segments take the zstd methods only, as they are much faster). When
// nothing fits, the one way that needs the least is tried alone.
std::vector<EncodeChoice> ChoicesFor(const JobShape& job, int level, const MemoryLimits& limits);

// How a file rewritten in place (in_place_payload.h) is encoded: its zstd level (for its
// reference plus content, as ZstdLevelFor), whether the suffix-array delta is tried too
// (when its inputs are within that method's limit and its estimate fits the budget), and
// the heap that takes (InPlaceEstimate).
struct InPlaceChoice {
    int level = 0;
    bool suffix_array = false;
    uint64_t estimate = 0;
};
InPlaceChoice InPlaceChoiceFor(uint64_t reference_size, uint64_t content_size, int asked_level,
                               const MemoryLimits& limits);

// The most heap one of `choices` takes: what encoding the file needs of the budget.
uint64_t PeakEstimate(const std::vector<EncodeChoice>& choices);

}  // namespace lumvex::make
