/*
 * Turns a block map into a payload in two steps: the mapped blocks are copied out of both files
 * and hashed in the same walk, then the copies are encoded, new bytes against old. Encoding uses
 * only the copies, so the file mappings need not outlast the gathering.
 */
#include "engine/make/in_place_payload.h"

#include <utility>

#include "engine/delta/encode.h"
#include "engine/format/hash.h"

namespace lumvex::make {

namespace {

// Appends the bytes of `runs` in `file` to `out`, and the hash of each of their blocks to
// `hashes`.
void Gather(const std::vector<format::BlockRun>& runs, uint8_t block_shift,
            std::span<const uint8_t> file, std::vector<uint8_t>& out,
            std::vector<format::Hash128>& hashes) {
    // Gathering twice into one map must not double its hashes; `out`, in contrast, is only
    // appended to.
    hashes.clear();
    for (const format::BlockRun& run : runs) {
        for (uint64_t block = run.first; block < run.first + run.count; ++block) {
            // The last block may be short: with 64 KiB blocks and a file of 32 blocks plus 3000
            // bytes, block 32 is 3000 bytes from offset 2097152.
            const format::ByteRange range = format::BlockRange(block, block_shift, file.size());
            const std::span<const uint8_t> bytes = file.subspan(range.offset, range.length);
            hashes.push_back(format::HashBytes(bytes));
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
    }
}

}  // namespace

uint64_t ReferenceSize(const format::InPlaceMap& map, uint64_t old_size) {
    return format::TotalLength(format::RunRanges(map.read, map.block_shift, old_size));
}

uint64_t ContentSize(const format::InPlaceMap& map, uint64_t new_size) {
    // For a file grown from 32 to 33.5 blocks of 64 KiB, the written run {32, 2} gives 65536 +
    // 32768 = 98304 bytes.
    return format::TotalLength(format::RunRanges(map.written, map.block_shift, new_size));
}

InPlaceInputs GatherInPlaceInputs(format::InPlaceMap& map, std::span<const uint8_t> old_file,
                                  std::span<const uint8_t> new_file) {
    InPlaceInputs inputs;
    inputs.reference.reserve(ReferenceSize(map, old_file.size()));
    inputs.content.reserve(ContentSize(map, new_file.size()));
    Gather(map.read, map.block_shift, old_file, inputs.reference, map.read_hashes);
    Gather(map.written, map.block_shift, new_file, inputs.content, map.written_hashes);
    return inputs;
}

std::optional<std::vector<uint8_t>> EncodeInPlace(const InPlaceInputs& inputs, int level,
                                                  bool suffix_array) {
    delta::EncodeOptions options{level, delta::MethodId::kSuffixArray};
    std::optional<std::vector<uint8_t>> best;
    if (suffix_array) {
        best = delta::Encode(delta::MethodId::kInPlace, inputs.reference, inputs.content, options);
    }
    options.solid_inner = delta::MethodId::kZstdPrefix;
    auto zstd = delta::Encode(delta::MethodId::kInPlace, inputs.reference, inputs.content, options);
    // A first try that was skipped or failed leaves `best` empty, and then zstd is taken at any
    // size.
    if (zstd && (!best || zstd->size() < best->size())) {
        best = std::move(zstd);
    }
    return best;
}

}  // namespace lumvex::make
