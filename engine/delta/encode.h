// The encoding side of the delta methods (library lumvex_delta): what the builder links
// on top of the decoding side in delta.h. A patch reader never needs this header.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/sadelta/sadelta.h"

namespace lumvex::delta {

// The largest base, and the largest new file, the suffix-array method takes whole.
inline constexpr uint64_t kSuffixArrayMaxInput = sadelta::kMaxInputSize;

struct EncodeOptions {
    int level = 19;  // compression level, for the methods that have one (1..22)
    // For the solid and in-place methods: the method that makes the content from its
    // reference, zstd-prefix (at `level`) or suffix-array; any other yields nullopt.
    MethodId solid_inner = MethodId::kSuffixArray;
};

// The payload that makes `new_data` from `old_data` with method `id`; nullopt when the
// inputs exceed the method's limits. The suffix-array method has no level (it compresses
// its streams at a fixed one); the segmented method declines inputs that one of the
// other methods can take whole. For the solid method, `old_data` is the group's
// concatenated bases and `new_data` its concatenated targets, and the payload is the
// byte naming `options.solid_inner` followed by that method's payload; the in-place
// method's payload is the same, with the file's read blocks as `old_data` and its
// written blocks as `new_data`. Throws
// std::bad_alloc when memory runs out.
std::optional<std::vector<uint8_t>> Encode(MethodId id, std::span<const uint8_t> old_data,
                                           std::span<const uint8_t> new_data,
                                           const EncodeOptions& options);

// Takes a payload piece by piece, in order; false stops the encoding.
using Sink = std::function<bool(std::span<const uint8_t>)>;

// As Encode, but the payload goes to `sink` as it is made instead of being gathered, so
// that the zstd methods never hold it whole; the other methods make it whole and hand it
// over in one piece. Its size, or nullopt when the method declines the inputs or the sink
// said stop (the sink may have taken part of it then).
std::optional<uint64_t> EncodeTo(MethodId id, std::span<const uint8_t> old_data,
                                 std::span<const uint8_t> new_data, const EncodeOptions& options,
                                 const Sink& sink);

}  // namespace lumvex::delta
