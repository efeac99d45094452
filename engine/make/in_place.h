// Whether a large replaced file is rewritten in place (delta method 6), and in which
// blocks: the new file is compared with the old one at the same offsets, block by block,
// and when few blocks differ the patch writes only those (and reads the old bytes they
// overwrite or the new size cuts off), instead of making the whole file anew. Internal to
// the make library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/format/in_place_map.h"

namespace lumvex::make {

// The blocks compared and named in the map: 64 KiB.
inline constexpr uint8_t kInPlaceBlockShift = 16;
// A file is rewritten in place only when the bytes it writes plus those its new size cuts
// off are at most 1/kInPlaceLargestShare of the new file and at most kInPlaceMostChanged:
// past that, making the file anew costs little more than reading and writing its blocks,
// and the blocks' bytes are held in memory while they are encoded.
inline constexpr uint64_t kInPlaceLargestShare = 8;
inline constexpr uint64_t kInPlaceMostChanged = uint64_t{256} << 20;

// Whether files of these sizes may be rewritten in place at all: both at least
// `min_size` (0: never), and the size change alone within the limits above. Cheap, so
// that files that cannot qualify are not compared.
bool InPlaceSizesFit(uint64_t old_size, uint64_t new_size, uint64_t min_size);

// The block map of rewriting `old_file` into `new_file` in place, its hashes left empty
// (in_place_payload.h fills them), or nullopt when the file is not rewritten in place:
// the sizes do not fit (InPlaceSizesFit), too many blocks differ, or none does and the
// size stays.
//
// A block of the new file is written when its bytes differ from the old file's at the
// same offset, or when the old file is shorter than the block's end there (it ended in
// or before the block): so every block past the old end is written. The last, partial
// block is compared over its new length. The read blocks are the written blocks that
// start below the old size, and, when the file shrinks, those from the one holding the
// new end to the old end; adjacent blocks are merged into runs. Blocks are compared
// whole with memcmp on the mappings, and the comparison stops as soon as the limits are
// exceeded.
std::optional<format::InPlaceMap> FindInPlaceBlocks(std::span<const uint8_t> old_file,
                                                    std::span<const uint8_t> new_file,
                                                    uint64_t min_size);

}  // namespace lumvex::make
