// The segmented delta: for files past what one suffix array or one zstd window covers
// (2 GiB), or past what the builder's memory lets the suffix array take whole, the new
// file is cut into segments, and each segment is encoded against the
// stretch of the old file it resembles with one of the other methods, or copied from
// it outright. The stretch is found through anchors: short strings at content-defined
// positions of the old file, indexed by hash, which shifted or moved content keeps.
// Layout in FORMAT.md (method 4).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/delta/encode.h"

namespace lumvex::delta::segmented {

// How the encoder cuts and searches; the defaults are what the method table uses, tests
// take smaller ones to cut small files.
struct Limits {
    uint64_t segment = uint64_t{32} << 20;  // new bytes per segment
    uint64_t slack = uint64_t{32} << 20;    // old bytes on each side of the matched stretch
    // Inputs that fit one of the other methods are left to them (nullopt).
    uint64_t smallest_input = uint64_t{1} << 31;
    int anchor_bits = 16;     // one anchor in about 2^bits bytes
    uint64_t min_gap = 4096;  // bytes between two anchors at least
    // Whether segments also try the suffix-array method: it sorts each segment's old
    // stretch anew, which on a large file costs many times what zstd's long-distance
    // matching does for a similar size.
    bool suffix_array = false;
};

std::optional<std::vector<uint8_t>> Encode(std::span<const uint8_t> old_data,
                                           std::span<const uint8_t> new_data,
                                           const EncodeOptions& options, const Limits& limits);

// As Encode, but the segments' payloads go to `body` one at a time as they are made, and
// only the table that comes before them in the payload is returned: the payload is the
// table followed by what `body` took. nullopt also when `body` said stop.
std::optional<std::vector<uint8_t>> EncodeTo(std::span<const uint8_t> old_data,
                                             std::span<const uint8_t> new_data,
                                             const EncodeOptions& options, const Limits& limits,
                                             const Sink& body);

DecodeStatus Decode(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                    std::span<uint8_t> out, const Tick& tick);

// The size of the largest segment of `payload` that is decoded rather than copied (0
// when every one is copied), or nullopt when its table does not fit a base of
// `base_size` and a content of `out_size` bytes: the buffer DecodeTo needs.
std::optional<uint64_t> LargestDecodedSegment(std::span<const uint8_t> payload, uint64_t base_size,
                                              uint64_t out_size);

// Told the stretch [offset, offset + size) of the old data that a segment is about to
// read, so that it can be brought in at once.
using ReadAhead = std::function<void(uint64_t offset, uint64_t size)>;

// As Decode, but the content of `out_size` bytes goes to `sink` in order, piece by piece,
// instead of into one span: a copied segment straight from `old_data`, a decoded one
// from a buffer of LargestDecodedSegment bytes that every decoded segment reuses. A
// piece is at most 4 MiB. tick(bytes made so far) comes at least every 4 MiB and after
// each piece; a tick or a sink that returns false stops the decode with kCancelled.
// `read_ahead` hears of each segment's stretch before it is read.
DecodeStatus DecodeTo(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                      uint64_t out_size, const Sink& sink, const Tick& tick,
                      const ReadAhead& read_ahead);

// Whether the payload's segments fill exactly `out_size` bytes from stretches inside a
// base of `base_size` bytes, each one a payload its method can decode to its size.
bool CanMake(std::span<const uint8_t> payload, uint64_t base_size, uint64_t out_size);

}  // namespace lumvex::delta::segmented
