#include "engine/make/in_place.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumvex::make {

namespace {

using format::BlockRun;

uint64_t BlockCount(uint64_t file_size) {
    return file_size == 0 ? 0 : ((file_size - 1) >> kInPlaceBlockShift) + 1;
}

// The bytes the old file loses past the new end.
uint64_t CutBytes(uint64_t old_size, uint64_t new_size) {
    return old_size > new_size ? old_size - new_size : 0;
}

// The most bytes a file of `new_size` bytes may write and cut off and still be rewritten
// in place.
uint64_t ChangeAllowance(uint64_t new_size) {
    return std::min(new_size / kInPlaceLargestShare, kInPlaceMostChanged);
}

// Adds blocks [first, first + count) to `runs`, none of whose runs starts after `first`:
// merged into the last run when they touch or overlap it.
void AddBlocks(std::vector<BlockRun>& runs, uint64_t first, uint64_t count) {
    if (count == 0) {
        return;
    }
    if (!runs.empty() && first <= runs.back().first + runs.back().count) {
        BlockRun& last = runs.back();
        last.count = std::max(last.first + last.count, first + count) - last.first;
        return;
    }
    runs.push_back({first, count});
}

// Whether block `block` of the new file holds the same bytes as the old file there.
bool SameBlock(std::span<const uint8_t> old_file, std::span<const uint8_t> new_file,
               uint64_t block) {
    const format::ByteRange range = format::BlockRange(block, kInPlaceBlockShift, new_file.size());
    return range.end() <= old_file.size() &&
           std::memcmp(old_file.data() + range.offset, new_file.data() + range.offset,
                       range.length) == 0;
}

// The written runs, or nullopt once their bytes with `cut` exceed the allowance.
std::optional<std::vector<BlockRun>> WrittenRuns(std::span<const uint8_t> old_file,
                                                 std::span<const uint8_t> new_file, uint64_t cut) {
    const uint64_t allowance = ChangeAllowance(new_file.size());
    uint64_t changed = cut;
    std::vector<BlockRun> written;
    const uint64_t blocks = BlockCount(new_file.size());
    for (uint64_t block = 0; block < blocks; ++block) {
        if (SameBlock(old_file, new_file, block)) {
            continue;
        }
        changed += format::BlockRange(block, kInPlaceBlockShift, new_file.size()).length;
        if (changed > allowance) {
            return std::nullopt;
        }
        AddBlocks(written, block, 1);
    }
    return written;
}

// The read runs: the written blocks the old file has, then the blocks the new size cuts
// into or off.
std::vector<BlockRun> ReadRuns(const std::vector<BlockRun>& written, uint64_t old_size,
                               uint64_t new_size) {
    const uint64_t old_blocks = BlockCount(old_size);
    std::vector<BlockRun> read;
    for (const BlockRun& run : written) {
        const uint64_t end = std::min(run.first + run.count, old_blocks);
        if (run.first < end) {
            AddBlocks(read, run.first, end - run.first);
        }
    }
    if (new_size < old_size) {
        const uint64_t first_cut = new_size >> kInPlaceBlockShift;
        AddBlocks(read, first_cut, old_blocks - first_cut);
    }
    return read;
}

}  // namespace

bool InPlaceSizesFit(uint64_t old_size, uint64_t new_size, uint64_t min_size) {
    if (min_size == 0 || old_size < min_size || new_size < min_size) {
        return false;
    }
    // Every byte past the old end is written, and every byte past the new end cut off.
    const uint64_t grown = new_size > old_size ? new_size - old_size : 0;
    return grown + CutBytes(old_size, new_size) <= ChangeAllowance(new_size);
}

std::optional<format::InPlaceMap> FindInPlaceBlocks(std::span<const uint8_t> old_file,
                                                    std::span<const uint8_t> new_file,
                                                    uint64_t min_size) {
    if (!InPlaceSizesFit(old_file.size(), new_file.size(), min_size)) {
        return std::nullopt;
    }
    auto written = WrittenRuns(old_file, new_file, CutBytes(old_file.size(), new_file.size()));
    if (!written || (written->empty() && old_file.size() == new_file.size())) {
        return std::nullopt;
    }
    format::InPlaceMap map;
    map.block_shift = kInPlaceBlockShift;
    map.read = ReadRuns(*written, old_file.size(), new_file.size());
    map.written = std::move(*written);
    return map;
}

}  // namespace lumvex::make
