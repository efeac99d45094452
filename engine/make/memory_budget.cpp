#include "engine/make/memory_budget.h"

#include <algorithm>

#include "io/memory.h"

namespace lumvex::make {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kLargestDefault = uint64_t{2} << 30;

// The estimates below are bounds fitted over the peak heap heaptrack measured while
// encoding slices of a generated game archive (bench/game_archive.py, 600 MiB: random
// textures, meshes, scripts and tables, with assets inserted and moved), each method
// alone, base and new file of 2 to 256 MiB each:
//
//   suffix-array   8 MiB: 51 MB   32: 310   64: 487   128: 822   256: 1500
//   zstd-prefix    level 3 at 32 MiB: 40 MB, 128: 153, 256: 310; level 9 at 32: 51,
//                  64: 89; level 22 at 2: 71, 4: 141
//   zstd-full      level 3 at 32 MiB: 54 MB, 128: 206; level 9 at 32: 68, 64: 119;
//                  level 22 at 2: 39, 4: 76
//
// The suffix array of the base and the cover search's streams grow with both inputs;
// the two level-19 contexts that pack the streams are the fixed part.
constexpr uint64_t kSuffixArrayPerByte = 3;
constexpr uint64_t kSuffixArrayFixed = 160 * kMiB;
// A zstd payload is gathered in a vector that doubles as it grows, and an
// incompressible file makes one about its own size: twice the new file covers it.
constexpr uint64_t kPayloadPerNewByte = 2;
// The strong levels' match finders (binary trees) grow with the window, which zstd
// fits to the job: about 18 bytes per byte of base plus new file at level 22.
constexpr int kLargestFastLevel = 3;
constexpr int kLargestMediumLevel = 9;
constexpr uint64_t kFastFixed = 16 * kMiB;
constexpr uint64_t kMediumFixed = 32 * kMiB;
constexpr uint64_t kStrongPerJobByte = 20;
constexpr uint64_t kStrongFixed = 8 * kMiB;
// The prefix method's long-distance matcher keeps a table of a sixteenth of its window
// (base plus new file), and zstd copies the new file into that window as it goes: the
// level-3 figures above are mostly that copy (the payloads were small).
constexpr uint64_t kPrefixWindowShare = 16;
constexpr uint64_t kPrefixCopyPerNewByte = 1;
// The segmented method's anchors: about one per 64 KiB of base, each a node of its
// hash map.
constexpr uint64_t kAnchorShare = 512;

// The heap of a zstd context at `level` for a job of `job_bytes`, its payload aside.
uint64_t ZstdMatchState(int level, uint64_t job_bytes) {
    if (level <= kLargestFastLevel) {
        return kFastFixed;
    }
    if (level <= kLargestMediumLevel) {
        return kMediumFixed;
    }
    return kStrongPerJobByte * job_bytes + kStrongFixed;
}

// The bytes of a new file whose payload may stay in memory: all of it up to
// kSpillAbove, none past it.
uint64_t Gathered(uint64_t new_size) {
    return new_size <= kSpillAbove ? new_size : 0;
}

// EncodeEstimate, with the payload `streamed` out (zstd methods) or held whole.
uint64_t Estimate(delta::MethodId id, uint64_t base_size, uint64_t new_size, int level,
                  bool streamed) {
    const uint64_t gathered = streamed ? 0 : kPayloadPerNewByte * new_size;
    switch (id) {
        case delta::MethodId::kSuffixArray:
            return kSuffixArrayPerByte * (base_size + new_size) + kSuffixArrayFixed;
        case delta::MethodId::kZstdPrefix:
            return kPrefixCopyPerNewByte * new_size + gathered +
                   (base_size + new_size) / kPrefixWindowShare +
                   ZstdMatchState(level, base_size + new_size);
        case delta::MethodId::kZstdFull:
            return gathered + ZstdMatchState(level, new_size);
        case delta::MethodId::kSegmented:
        case delta::MethodId::kSolid:
        case delta::MethodId::kInPlace:
            break;  // see SegmentedEstimate and InPlaceEstimate; the solid group runs on its own
                    // caps
    }
    return 0;
}

}  // namespace

uint64_t MemoryBudget(uint64_t asked) {
    if (asked != 0) {
        return asked;
    }
    const uint64_t physical = io::PhysicalMemory();
    return physical == 0 ? kLargestDefault : std::min(kLargestDefault, physical / 2);
}

uint64_t EncodeEstimate(delta::MethodId id, uint64_t base_size, uint64_t new_size, int level) {
    return Estimate(id, base_size, new_size, level, new_size > kSpillAbove);
}

uint64_t SegmentedEstimate(const delta::segmented::Limits& limits, uint64_t base_size,
                           uint64_t new_size, int level) {
    // One segment's encoding: the piece against its stretch of the base.
    const uint64_t piece = std::min(limits.segment, new_size);
    const uint64_t window = std::min(base_size, piece + 2 * limits.slack);
    // A segment's payload is made whole in memory before it goes on.
    uint64_t segment = std::max(Estimate(delta::MethodId::kZstdPrefix, window, piece, level, false),
                                Estimate(delta::MethodId::kZstdFull, 0, piece, level, false));
    if (limits.suffix_array) {
        segment =
            std::max(segment, Estimate(delta::MethodId::kSuffixArray, window, piece, level, false));
    }
    // Gathered, the segments' payloads fill a vector that doubles as it grows, then are
    // copied once behind the table; streamed, only the table stays.
    return base_size / kAnchorShare + segment + (kPayloadPerNewByte + 1) * Gathered(new_size);
}

uint64_t InPlaceEstimate(uint64_t reference_size, uint64_t content_size, int level,
                         bool suffix_array) {
    // The zstd frame is made after the suffix array's payload, which is kept meanwhile
    // (about the content's size at most, as the suffix array stores what it cannot copy).
    const uint64_t zstd =
        Estimate(delta::MethodId::kZstdPrefix, reference_size, content_size, level, false) +
        (suffix_array ? content_size : 0);
    const uint64_t suffix = suffix_array ? Estimate(delta::MethodId::kSuffixArray, reference_size,
                                                    content_size, level, false)
                                         : 0;
    return reference_size + content_size + std::max(zstd, suffix);
}

}  // namespace lumvex::make
