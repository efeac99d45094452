/*
 * Reads and writes block maps, turns runs of blocks into byte ranges and checks a map against the
 * two file sizes. Reading refuses only what cannot be decoded: the order and bounds of the runs
 * stay unchecked until CheckInPlaceMap. It has to pass before RunRanges is used, whose shifts and
 * subtraction can wrap on an unchecked map.
 */
#include "engine/format/in_place_map.h"

#include <algorithm>

namespace lumvex::format {
namespace {

// Bytes a hash takes in the manifest.
constexpr uint64_t kHashBytes = 16;

std::vector<BlockRun> ReadRuns(bytes::ByteReader& in, uint64_t* blocks) {
    const uint64_t count = in.Varint();
    // Every run takes at least two bytes: a claim beyond what is left is refused before
    // anything is set aside for it.
    if (in.failed() || count > in.remaining() / 2) {
        in.Fail();
        return {};
    }
    std::vector<BlockRun> runs(count);
    *blocks = 0;
    for (BlockRun& run : runs) {
        run.first = in.Varint();
        run.count = in.Varint();
        // Keeps the running total exact: if it wrapped, a huge claim would turn into a small
        // number of hashes to read.
        if (run.count > UINT64_MAX - *blocks) {
            in.Fail();
            return {};
        }
        *blocks += run.count;
    }
    return runs;
}

std::vector<Hash128> ReadHashes(bytes::ByteReader& in, uint64_t count) {
    // Dividing what is left, rather than multiplying `count` by 16, cannot overflow, and it bounds
    // the vector below by bytes that are really there.
    if (in.failed() || count > in.remaining() / kHashBytes) {
        in.Fail();
        return {};
    }
    std::vector<Hash128> hashes(count);
    for (Hash128& hash : hashes) {
        hash = ReadHash(in);
    }
    return hashes;
}

// Rounds up without adding to the size, which could wrap near the top of the range. With shift 12,
// 4096 bytes are one block and 4097 are two; an empty file has none.
uint64_t BlockCount(uint64_t file_size, uint8_t shift) {
    return file_size == 0 ? 0 : ((file_size - 1) >> shift) + 1;
}

uint64_t TotalBlocks(const std::vector<BlockRun>& runs) {
    uint64_t total = 0;
    for (const BlockRun& run : runs) {
        total += run.count;
    }
    return total;
}

// Runs ascending, disjoint, not empty, and every block inside a file of `block_count`
// blocks.
bool RunsInside(const std::vector<BlockRun>& runs, uint64_t block_count) {
    uint64_t next_free = 0;
    for (const BlockRun& run : runs) {
        // `first` is known to be below `block_count` before the subtraction, so it cannot wrap,
        // and neither can the sum below. Runs may touch: {0, 2} followed by {2, 3} passes.
        if (run.count == 0 || run.first < next_free || run.first >= block_count ||
            run.count > block_count - run.first) {
            return false;
        }
        next_free = run.first + run.count;
    }
    return true;
}

// Whether every block of [first, end) is in `runs` (ascending and disjoint).
bool Covers(const std::vector<BlockRun>& runs, uint64_t first, uint64_t end) {
    // Finds the last run starting at or before `first`, then walks on through runs that touch. For
    // blocks [1, 5) in {0, 2}, {2, 3} it starts at {0, 2}, and `covered` goes from 1 to 2 to 5.
    auto it =
        std::upper_bound(runs.begin(), runs.end(), first,
                         [](uint64_t block, const BlockRun& run) { return block < run.first; });
    if (it == runs.begin()) {
        return first >= end;
    }
    --it;
    uint64_t covered = std::max(first, it->first);
    for (; it != runs.end() && it->first <= covered && covered < end; ++it) {
        covered = std::max(covered, it->first + it->count);
    }
    return covered >= end;
}

}  // namespace

ByteRange BlockRange(uint64_t block, uint8_t block_shift, uint64_t file_size) {
    const uint64_t offset = block << block_shift;
    return {offset, std::min(uint64_t{1} << block_shift, file_size - offset)};
}

std::vector<ByteRange> RunRanges(const std::vector<BlockRun>& runs, uint8_t block_shift,
                                 uint64_t file_size) {
    std::vector<ByteRange> ranges;
    ranges.reserve(runs.size());
    for (const BlockRun& run : runs) {
        const uint64_t offset = run.first << block_shift;
        // With shift 12 and a file of 10000 bytes, the run {1, 2} starts at 4096 and is clipped
        // from 12288 to 10000, which leaves 5904 bytes.
        const uint64_t end = std::min((run.first + run.count) << block_shift, file_size);
        ranges.push_back({offset, end - offset});
    }
    return ranges;
}

uint64_t TotalLength(const std::vector<ByteRange>& ranges) {
    uint64_t total = 0;
    for (const ByteRange& range : ranges) {
        total += range.length;
    }
    return total;
}

void WriteInPlaceMap(bytes::ByteWriter& out, const InPlaceMap& map) {
    out.U8(map.block_shift);
    // The hash lists carry no count of their own: the reader takes it from the runs, so both run
    // lists must come before the first hash.
    for (const auto* runs : {&map.written, &map.read}) {
        out.Varint(runs->size());
        for (const BlockRun& run : *runs) {
            out.Varint(run.first);
            out.Varint(run.count);
        }
    }
    for (const auto* hashes : {&map.written_hashes, &map.read_hashes}) {
        for (const Hash128& hash : *hashes) {
            WriteHash(out, hash);
        }
    }
}

InPlaceMap ReadInPlaceMap(bytes::ByteReader& in) {
    InPlaceMap map;
    map.block_shift = in.U8();
    uint64_t written_blocks = 0;
    uint64_t read_blocks = 0;
    map.written = ReadRuns(in, &written_blocks);
    map.read = ReadRuns(in, &read_blocks);
    map.written_hashes = ReadHashes(in, written_blocks);
    map.read_hashes = ReadHashes(in, read_blocks);
    return map;
}

std::string CheckInPlaceMap(const InPlaceMap& map, uint64_t source_size, uint64_t target_size) {
    const uint8_t shift = map.block_shift;
    // Comes first because everything below shifts by this value, and a shift of 64 or more is
    // undefined.
    if (shift < kMinBlockShift || shift > kMaxBlockShift) {
        return "its block size is not one the format allows";
    }
    if (!RunsInside(map.written, BlockCount(target_size, shift)) ||
        !RunsInside(map.read, BlockCount(source_size, shift))) {
        return "its blocks overlap or lie outside the file";
    }
    if (TotalBlocks(map.written) != map.written_hashes.size() ||
        TotalBlocks(map.read) != map.read_hashes.size()) {
        return "its block hashes do not match its blocks";
    }
    // The old bytes of every block written (up to the old end) and of every block the
    // new size cuts off are read.
    const uint64_t old_blocks = BlockCount(source_size, shift);
    for (const BlockRun& run : map.written) {
        // Blocks past the old end hold no old bytes, so a run lying wholly beyond it needs no
        // reading.
        const uint64_t end = std::min(run.first + run.count, old_blocks);
        if (run.first < end && !Covers(map.read, run.first, end)) {
            return "it overwrites old bytes it does not read";
        }
    }
    // Rounding down includes the block the new end falls in. With shift 12, cutting 10000 bytes to
    // 5000 requires blocks 1 and 2 to be read, though block 1 is only partly cut.
    if (target_size < source_size && !Covers(map.read, target_size >> shift, old_blocks)) {
        return "it cuts off old bytes it does not read";
    }
    // Here the block holding the old end counts too: growing from 5000 to 10000 bytes requires
    // blocks 1 and 2 to be written.
    if (target_size > source_size &&
        !Covers(map.written, source_size >> shift, BlockCount(target_size, shift))) {
        return "it does not write every new byte past the old end";
    }
    return {};
}

}  // namespace lumvex::format
