// Decoding a segmented payload: each segment copied from its stretch of the old file or
// decoded with its method, front to back, either into one output span or piece by piece
// into a sink.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/delta/segmented.h"
#include "engine/delta/segmented_table.h"

namespace lumvex::delta::segmented {
namespace {

// A copied segment is copied, and a segment handed to a sink is handed over, in pieces
// of this size, with a tick after each.
constexpr uint64_t kCopyPiece = uint64_t{4} << 20;

// Decodes the segment `s` that is not a copy, whose payload is `part`, into `out` (its
// new size), ticking with the content made before it (`start`) added.
DecodeStatus DecodeSegment(const Segment& s, std::span<const uint8_t> old_data,
                           std::span<const uint8_t> part, std::span<uint8_t> out, uint64_t start,
                           const Tick& tick) {
    const Method* method = FindMethod(s.method);
    const auto old_part =
        method->uses_base ? old_data.subspan(s.old_offset, s.old_size) : std::span<const uint8_t>();
    return method->decode(old_part, part, out,
                          [&tick, start](uint64_t done) { return tick(start + done); });
}

// Hands `content` to `sink` in pieces, with a tick after each; `made` is what came
// before it.
DecodeStatus Hand(std::span<const uint8_t> content, uint64_t made, const Sink& sink,
                  const Tick& tick) {
    for (uint64_t at = 0; at < content.size(); at += kCopyPiece) {
        const uint64_t size = std::min(kCopyPiece, content.size() - at);
        if (!sink(content.subspan(at, size)) || !tick(made + at + size)) {
            return DecodeStatus::kCancelled;
        }
    }
    return DecodeStatus::kOk;
}

uint64_t LargestDecoded(const std::vector<Segment>& segments) {
    uint64_t largest = 0;
    for (const Segment& s : segments) {
        if (s.method != kCopy) {
            largest = std::max(largest, s.new_size);
        }
    }
    return largest;
}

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
        const auto out_part = out.subspan(written, s.new_size);
        if (s.method == kCopy) {
            const auto old_part = old_data.subspan(s.old_offset, s.old_size);
            for (uint64_t at = 0; at < s.new_size; at += kCopyPiece) {
                const uint64_t size = std::min(kCopyPiece, s.new_size - at);
                std::memcpy(out_part.data() + at, old_part.data() + at, size);
                if (!tick(written + at + size)) {
                    return DecodeStatus::kCancelled;
                }
            }
        } else {
            const DecodeStatus status = DecodeSegment(
                s, old_data, payload.subspan(pos, s.payload_size), out_part, written, tick);
            if (status != DecodeStatus::kOk) {
                return status;
            }
        }
        pos += s.payload_size;
        written += s.new_size;
    }
    return DecodeStatus::kOk;
}

std::optional<uint64_t> LargestDecodedSegment(std::span<const uint8_t> payload, uint64_t base_size,
                                              uint64_t out_size) {
    size_t pos = 0;
    const auto segments = ReadTable(payload, base_size, out_size, &pos);
    if (!segments) {
        return std::nullopt;
    }
    return LargestDecoded(*segments);
}

DecodeStatus DecodeTo(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                      uint64_t out_size, const Sink& sink, const Tick& tick,
                      const ReadAhead& read_ahead) {
    size_t pos = 0;
    const auto segments = ReadTable(payload, old_data.size(), out_size, &pos);
    if (!segments) {
        return DecodeStatus::kCorrupt;
    }
    const uint64_t largest = LargestDecoded(*segments);
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(largest);
    uint64_t made = 0;
    for (const Segment& s : *segments) {
        std::span<const uint8_t> content = old_data.subspan(s.old_offset, s.old_size);
        if (s.old_size > 0) {
            read_ahead(s.old_offset, s.old_size);
        }
        if (s.method != kCopy) {
            const std::span<uint8_t> out(buffer.get(), s.new_size);
            const DecodeStatus status =
                DecodeSegment(s, old_data, payload.subspan(pos, s.payload_size), out, made, tick);
            if (status != DecodeStatus::kOk) {
                return status;
            }
            content = out;
        }
        if (const DecodeStatus status = Hand(content, made, sink, tick);
            status != DecodeStatus::kOk) {
            return status;
        }
        pos += s.payload_size;
        made += s.new_size;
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
