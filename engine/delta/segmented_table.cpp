/*
 * Turns the list of segments into the bytes that open a segmented payload, and back. Writing
 * checks nothing; reading rejects a table whose segments do not tile the output, leave the base or
 * disagree with the bytes that follow. The decoders cut their spans straight from the returned
 * fields, so they rely on these checks.
 */
#include "engine/delta/segmented_table.h"

#include "engine/bytes/bytes.h"
#include "engine/delta/delta.h"

namespace lumvex::delta::segmented {

std::vector<uint8_t> WriteTable(const std::vector<Segment>& segments) {
    bytes::ByteWriter out;
    out.U8(kVersion);
    out.Varint(segments.size());
    for (const Segment& s : segments) {
        // ReadTable takes the fields in this same order; a change to either needs the other and a
        // new kVersion.
        out.Varint(s.new_size);
        out.Varint(s.old_offset);
        out.Varint(s.old_size);
        out.U8(s.method);
        out.Varint(s.payload_size);
    }
    return out.Take();
}

std::optional<std::vector<Segment>> ReadTable(std::span<const uint8_t> payload, uint64_t base_size,
                                              uint64_t out_size, size_t* body) {
    bytes::ByteReader in(payload);
    const uint8_t version = in.U8();
    const uint64_t count = in.Varint();
    if (in.failed() || version != kVersion ||
        count > payload.size() / 5) {  // a segment's entry takes five bytes at least
        return std::nullopt;
    }
    // The bound on count keeps this allocation in proportion to the payload: 12 bytes admit at
    // most 2 entries.
    std::vector<Segment> segments(count);
    uint64_t covered = 0;
    uint64_t payloads = 0;
    for (Segment& s : segments) {
        s.new_size = in.Varint();
        s.old_offset = in.Varint();
        s.old_size = in.Varint();
        s.method = in.U8();
        s.payload_size = in.Varint();
        if (in.failed()) {
            return std::nullopt;
        }
        // A segment uses one of the methods that work on one stretch, never this one.
        const bool known = s.method == kCopy || s.method == uint8_t(MethodId::kZstdFull) ||
                           s.method == uint8_t(MethodId::kZstdPrefix) ||
                           s.method == uint8_t(MethodId::kSuffixArray);
        const bool takes_base = s.method == kCopy || (known && FindMethod(s.method)->uses_base);
        // Comparing with what is left avoids sums that could wrap: with a base of 100 and offset
        // 90, size 20 fails against 10. The offset is tested first so that the subtraction cannot
        // go below zero.
        if (!known || s.new_size == 0 || (!takes_base && (s.old_offset | s.old_size) != 0) ||
            s.new_size > out_size - covered || s.old_offset > base_size ||
            s.old_size > base_size - s.old_offset || s.payload_size > payload.size() ||
            (s.method == kCopy && (s.payload_size != 0 || s.old_size != s.new_size))) {
            return std::nullopt;
        }
        covered += s.new_size;
        payloads += s.payload_size;
    }
    // An empty table passes only for an empty output with nothing after it.
    if (covered != out_size || payloads != in.remaining()) {
        return std::nullopt;
    }
    *body = in.position();
    return segments;
}

}  // namespace lumvex::delta::segmented
