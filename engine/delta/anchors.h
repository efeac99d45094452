// Content-defined anchors: positions where a rolling hash of the bytes before them has
// its low bits clear, at least a given gap apart, each keyed by a hash of the bytes that
// follow it. The same content gives the same anchors wherever it lies, so an anchor's key
// found in two files tells that they share those bytes, and how far they moved. The
// segmented method finds the stretch of the old file a segment resembles with them; the
// builder finds the old files a solid group's new files resemble. Part of the encoding
// side (library lumvex_delta).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumvex::delta {

// Bytes hashed at an anchor into its key.
inline constexpr size_t kAnchorSpan = 64;

// The key of the anchor at `bytes` (kAnchorSpan bytes).
uint64_t AnchorKey(const uint8_t* bytes);

class AnchorFinder {
  public:
    // One anchor in about 2^`anchor_bits` bytes, and at least `min_gap` bytes between two.
    AnchorFinder(int anchor_bits, uint64_t min_gap);

    // Calls `found(position, key)` for every anchor in [begin, end) of `data` with
    // kAnchorSpan bytes after it.
    template <typename Found>
    void Scan(std::span<const uint8_t> data, uint64_t begin, uint64_t end, Found found) const {
        uint64_t hash = 0;
        uint64_t last = begin;
        for (uint64_t i = begin; i < end && i + kAnchorSpan <= data.size(); ++i) {
            hash = (hash << 1) + gear_[data[i]];
            if ((hash & mask_) == 0 && i - last >= min_gap_) {
                last = i;
                found(i, AnchorKey(data.data() + i));
            }
        }
    }

    // Every anchor of the whole of `data`.
    template <typename Found>
    void Scan(std::span<const uint8_t> data, Found found) const {
        Scan(data, 0, data.size(), found);
    }

  private:
    std::array<uint64_t, 256> gear_;
    uint64_t mask_;
    uint64_t min_gap_;
};

}  // namespace lumvex::delta
