// The payload of a file rewritten in place (delta method 6): the written blocks' new
// bytes (the content) made from the read blocks' old bytes (the reference), and the
// blocks' hashes for the map. Internal to the make library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/format/in_place_map.h"

namespace lumvex::make {

struct InPlaceInputs {
    std::vector<uint8_t> reference;  // the read blocks' old bytes, one after another
    std::vector<uint8_t> content;    // the written blocks' new bytes, one after another
};

// The bytes `map`'s read blocks take in a file of `old_size` bytes, and its written
// blocks in one of `new_size` bytes: the reference's and the content's sizes.
uint64_t ReferenceSize(const format::InPlaceMap& map, uint64_t old_size);
uint64_t ContentSize(const format::InPlaceMap& map, uint64_t new_size);

// Copies the read blocks of `old_file` and the written blocks of `new_file` out of the
// mappings, and sets `map`'s hashes from the same bytes (format::HashBytes of each
// block). Reads nothing else of the files.
InPlaceInputs GatherInPlaceInputs(format::InPlaceMap& map, std::span<const uint8_t> old_file,
                                  std::span<const uint8_t> new_file);

// The payload making `inputs.content` from `inputs.reference`: the smaller of the
// suffix-array delta (tried only with `suffix_array`) and a zstd prefix frame at `level`,
// the suffix array on a tie; nullopt when neither takes the inputs. Throws
// std::bad_alloc when memory runs out.
std::optional<std::vector<uint8_t>> EncodeInPlace(const InPlaceInputs& inputs, int level,
                                                  bool suffix_array);

}  // namespace lumvex::make
