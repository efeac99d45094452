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

namespace lumvex::make {

// One file to encode: its operation (as planned, payload still empty) and where its data
// lives.
struct ContentJob {
    format::Operation op;
    format::Operation planned;  // op as planned, before Encode chose a method
    std::filesystem::path new_file;
    std::optional<std::filesystem::path> base_file;  // when op has a base
    std::vector<uint8_t> payload;
};

// Fills in the job's payload with the smallest one of the methods to try (see
// method_policy.h) at `level`, and its operation's method and payload size; when the
// winner starts from no base, the operation loses its base (a replace becoming a
// replace-full). Returns false with a message naming the path in `*error` when a file
// cannot be read, changed while it was read, or no method can encode it.
bool Encode(ContentJob& job, int level, std::string* error);

// `indices` of `jobs` by decreasing size of base plus new file (as planned), in their
// given order among equals.
std::vector<size_t> LargestFirst(const std::vector<ContentJob>& jobs, std::vector<size_t> indices);

}  // namespace lumvex::make
