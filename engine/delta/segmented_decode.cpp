// Decoding a segmented payload: each segment copied from its stretch of the old file or
// decoded with its method, front to back.
#include <algorithm>
#include <cstring>

#include "engine/delta/segmented.h"
#include "engine/delta/segmented_table.h"

namespace lumvex::delta::segmented {
namespace {

// A copied segment is copied in pieces of this size, with a tick after each.
constexpr uint64_t kCopyPiece = uint64_t{4} << 20;

}  // namespace

DecodeStatus Decode(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                    std::span<uint8_t> out, const Tick& tick) {
    size_t pos = 0;
    const auto segments = ReadTable(payload, old_data.size(), out.size(), &pos);
    if (!segments) {
        return DecodeStatus::kCorrupt;
    }
    uint64_t written = 0;
    for (const Segment& s : *segments) {
        const auto old_part = old_data.subspan(s.old_offset, s.old_size);
        const auto out_part = out.subspan(written, s.new_size);
        if (s.method == kCopy) {
            for (uint64_t at = 0; at < s.new_size; at += kCopyPiece) {
                const uint64_t size = std::min(kCopyPiece, s.new_size - at);
                std::memcpy(out_part.data() + at, old_part.data() + at, size);
                if (!tick(written + at + size)) {
                    return DecodeStatus::kCancelled;
                }
            }
        } else {
            const Method* method = FindMethod(s.method);
            const uint64_t start = written;
            const DecodeStatus status =
                method->decode(method->uses_base ? old_part : std::span<const uint8_t>(),
                               payload.subspan(pos, s.payload_size), out_part,
                               [&tick, start](uint64_t done) { return tick(start + done); });
            if (status != DecodeStatus::kOk) {
                return status;
            }
        }
        pos += s.payload_size;
        written += s.new_size;
    }
    return DecodeStatus::kOk;
}

bool CanMake(std::span<const uint8_t> payload, uint64_t base_size, uint64_t out_size) {
    size_t pos = 0;
    const auto segments = ReadTable(payload, base_size, out_size, &pos);
    if (!segments) {
        return false;
    }
    for (const Segment& s : *segments) {
        if (s.method != kCopy &&
            !CanDecodeTo(s.method, payload.subspan(pos, s.payload_size), s.old_size, s.new_size)) {
            return false;
        }
        pos += s.payload_size;
    }
    return true;
}

}  // namespace lumvex::delta::segmented
