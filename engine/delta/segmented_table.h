// The segment table at the front of a segmented payload (FORMAT.md, method 4): its
// layout, written by the encoder and read by the decoder, in one place. Internal to the
// delta libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumvex::delta::segmented {

inline constexpr uint8_t kVersion = 1;
// A segment copied from the old file as it is: no payload.
inline constexpr uint8_t kCopy = 0;

struct Segment {
    uint64_t new_size = 0;
    uint64_t old_offset = 0;
    uint64_t old_size = 0;
    uint8_t method = kCopy;
    uint64_t payload_size = 0;
};

// The table for `segments`, to which the encoder appends their payloads in order.
std::vector<uint8_t> WriteTable(const std::vector<Segment>& segments);

// The segment table, read and checked against the sizes; the payloads follow it from
// `*body` on.
std::optional<std::vector<Segment>> ReadTable(std::span<const uint8_t> payload, uint64_t base_size,
                                              uint64_t out_size, size_t* body);

}  // namespace lumvex::delta::segmented
