// The payload layout shared by the encoder and the decoder (see SADELTA.md).
// Internal to the sadelta library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/bytes/bytes.h"
#include "engine/sadelta/sadelta.h"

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

struct PayloadHeader {
    uint64_t old_size = 0;
    uint64_t new_size = 0;
    std::array<uint64_t, kStreamCount> raw_sizes{};
    std::array<uint64_t, kStreamCount> packed_sizes{};
};

// Appends `value` to a stream as a varint.
inline void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    bytes::ByteWriter(out).Varint(value);
}

// Appends the header: the version byte, then both sizes and each stream's raw and packed
// size as varints.
inline void PutHeader(std::vector<uint8_t>& out, const PayloadHeader& header) {
    bytes::ByteWriter writer(out);
    writer.U8(kPayloadVersion);
    writer.Varint(header.old_size);
    writer.Varint(header.new_size);
    for (size_t i = 0; i < kStreamCount; ++i) {
        writer.Varint(header.raw_sizes[i]);
        writer.Varint(header.packed_sizes[i]);
    }
}

// Reads the header that PutHeader wrote at the start of `payload` and checks that the
// streams' packed sizes fill the rest exactly, and that a stream has no frame exactly
// when it is empty; `body` is then where the first stream starts.
inline bool ReadHeader(std::span<const uint8_t> payload, PayloadHeader& header, size_t& body) {
    bytes::ByteReader in(payload);
    if (in.U8() != kPayloadVersion || in.failed()) {
        return false;
    }
    header.old_size = in.Varint();
    header.new_size = in.Varint();
    if (in.failed()) {
        return false;
    }
    uint64_t packed_total = 0;
    for (size_t i = 0; i < kStreamCount; ++i) {
        header.raw_sizes[i] = in.Varint();
        header.packed_sizes[i] = in.Varint();
        // An empty stream has no frame, and a frame never decodes to nothing.
        if (in.failed() || (header.raw_sizes[i] == 0) != (header.packed_sizes[i] == 0) ||
            header.packed_sizes[i] > payload.size()) {
            return false;
        }
        packed_total += header.packed_sizes[i];
    }
    body = in.position();
    return packed_total == in.remaining();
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
