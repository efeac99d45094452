// Encoding one changed or new file: the smallest payload of the methods the policy names.
// Internal to the make library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/format/patch_file.h"
#include "engine/make/memory_budget.h"
#include "engine/make/payload.h"

namespace lumvex::make {

// One file to encode: its operation (as planned, payload still empty) and where its data
// lives.
struct ContentJob {
    format::Operation op;
    format::Operation planned;  // op as planned, before Encode chose a method
    std::filesystem::path new_file;
    std::optional<std::filesystem::path> base_file;  // when op has a base
    // Set when the file is rewritten in place (FindInPlace, in_place_job.h): its block
    // map, hashes filled in once encoded. Such a job takes the in-place method alone.
    std::optional<format::InPlaceMap> in_place;
    Payload payload;
};

// Fills in the job's payload: for a file rewritten in place, the in-place method's
// (EncodeInPlaceJob in in_place_job.h); for any other, the smallest one of the ways to
// try (ChoicesFor in method_policy.h) at `level` within `memory`, and its operation's method and
// payload size; when the winner starts from no base, the operation loses its base (a replace
// becoming a replace-full). A payload made from a new file larger than
// `memory.spill_above` waits in a spill file. Returns false with a message naming the
// path in `*error` when a file cannot be read, changed while it was read, no method can
// encode it, or a spill file cannot be written.
bool Encode(ContentJob& job, int level, const MemoryLimits& memory, std::string* error);

// The heap Encode takes for the job at `level` within `memory` (its planned sizes alone
// decide it).
uint64_t EncodeNeed(const ContentJob& job, int level, const MemoryLimits& memory);

// `indices` of `jobs` by decreasing size of base plus new file (as planned), in their
// given order among equals.
std::vector<size_t> LargestFirst(const std::vector<ContentJob>& jobs, std::vector<size_t> indices);

}  // namespace lumvex::make
