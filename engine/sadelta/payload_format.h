// The payload layout shared by the encoder and the decoder (see SADELTA.md).
// Internal to the sadelta library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/bytes/varint.h"

namespace lumvex::sadelta {

inline constexpr uint8_t kPayloadVersion = 1;

// The streams, in the order the payload holds them.
enum Stream : size_t {
    kLiteralLengths,  // per cover: how many stored bytes come before it
    kCoverLengths,    // per cover: its length
    kDiagonals,       // per cover: where in the old file it starts
    kDifferenceGaps,  // per fix-up: covered bytes since the previous fix-up
    kDifferences,     // per fix-up: new minus old, as a number over the fix-up's bytes
    kStoredBytes,     // the bytes outside every cover
    kStreamCount,
};

// A fix-up starts at a changed covered byte and spans this many bytes (fewer at the end
// of a cover). Its bytes, read as a little-endian number, change by one difference: an
// address that moved by some distance changes by that distance whatever the carries do
// to its single bytes.
inline constexpr int kFixupWidth = 3;

// Each stream is one zstd frame with at most this window, so a decoder needs at most
// kStreamCount windows of 4 MiB.
inline constexpr int kWindowLog = 22;

// Input sizes the method takes: below 2^31 bytes (32-bit suffix array).
inline constexpr uint64_t kMaxInputSize = (uint64_t{1} << 31) - 1;

struct PayloadHeader {
    uint64_t old_size = 0;
    uint64_t new_size = 0;
    std::array<uint64_t, kStreamCount> raw_sizes{};
    std::array<uint64_t, kStreamCount> packed_sizes{};
};

using bytes::GetVarint;
using bytes::PutVarint;

// Appends the header: the version byte, then both sizes and each stream's raw and packed
// size as varints.
inline void PutHeader(std::vector<uint8_t>& out, const PayloadHeader& header) {
    out.push_back(kPayloadVersion);
    PutVarint(out, header.old_size);
    PutVarint(out, header.new_size);
    for (size_t i = 0; i < kStreamCount; ++i) {
        PutVarint(out, header.raw_sizes[i]);
        PutVarint(out, header.packed_sizes[i]);
    }
}

// Signed differences as varints: 0, -1, 1, -2, ... become 0, 1, 2, 3, ...
inline uint64_t ZigZag(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
inline int64_t UnZigZag(uint64_t v) {
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

// A cover's diagonal (old position minus new position) is coded against the two
// diagonals of the covers before it: 0 repeats the older of the two, n > 0 adds
// UnZigZag(n - 1) to the last one. Both start at 0.
class DiagonalHistory {
  public:
    uint64_t Code(int64_t diagonal) const {
        if (diagonal == older_ && diagonal != last_) {
            return 0;
        }
        return ZigZag(diagonal - last_) + 1;
    }
    void Record(int64_t diagonal) {
        if (diagonal != last_) {
            older_ = last_;
            last_ = diagonal;
        }
    }
    int64_t last() const { return last_; }
    int64_t older() const { return older_; }

  private:
    int64_t last_ = 0;
    int64_t older_ = 0;
};

}  // namespace lumvex::sadelta
