// The block map of a file patched in place (delta method 6): which blocks of the new
// file the patch writes, which blocks of the old file it reads, and a hash of each, so
// that an apply reads, writes and checks only those blocks and never the rest of a large
// file. FORMAT.md beside this file gives the bytes and the rules a reader checks.
//
// A file of `size` bytes is cut into blocks of 1 << block_shift bytes; the last one is
// shorter when the size is not a multiple. A run names consecutive blocks. The patch's
// payload makes the written blocks' new bytes, one after another (the *content*), from
// the read blocks' old bytes, one after another (the *reference*).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/bytes/bytes.h"
#include "engine/format/hash.h"

namespace lumvex::format {

// The block sizes a map may use: 4 KiB to 16 MiB.
inline constexpr uint8_t kMinBlockShift = 12;
inline constexpr uint8_t kMaxBlockShift = 24;

// Consecutive blocks [first, first + count).
struct BlockRun {
    uint64_t first = 0;
    uint64_t count = 0;
    friend bool operator==(const BlockRun&, const BlockRun&) = default;
};

// Bytes [offset, offset + length) of a file.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t end() const { return offset + length; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct InPlaceMap {
    uint8_t block_shift = 16;
    std::vector<BlockRun> written;        // blocks of the new file, ascending, disjoint
    std::vector<BlockRun> read;           // blocks of the old file, ascending, disjoint
    std::vector<Hash128> written_hashes;  // one per written block: its new bytes
    std::vector<Hash128> read_hashes;     // one per read block: its old bytes
    friend bool operator==(const InPlaceMap&, const InPlaceMap&) = default;

    uint64_t block_size() const { return uint64_t{1} << block_shift; }
};

// The bytes `runs` cover in a file of `file_size` bytes, one range per run (the last
// block clipped to the file). The runs must have been checked (CheckInPlaceMap).
std::vector<ByteRange> RunRanges(const std::vector<BlockRun>& runs, uint8_t block_shift,
                                 uint64_t file_size);

// The bytes one block covers in a file of `file_size` bytes.
ByteRange BlockRange(uint64_t block, uint8_t block_shift, uint64_t file_size);

// The sum of the ranges' lengths.
uint64_t TotalLength(const std::vector<ByteRange>& ranges);

// The map's bytes in a manifest, and back. Read fails `in` on anything malformed,
// including hash lists that cannot fit in what is left of the manifest.
void WriteInPlaceMap(bytes::ByteWriter& out, const InPlaceMap& map);
InPlaceMap ReadInPlaceMap(bytes::ByteReader& in);

// Checks `map` against the old file's size and the new file's: runs ascending,
// disjoint and inside their file; one hash per block; every old byte the apply
// overwrites or cuts off is read (so it is checked, and its old bytes can be kept to
// undo the apply); every new byte past the old file's end is written. Empty when it
// holds, else why not.
std::string CheckInPlaceMap(const InPlaceMap& map, uint64_t source_size, uint64_t target_size);

}  // namespace lumvex::format
