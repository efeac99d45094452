// Unsigned LEB128 varints, as the engine's payloads store their integers: seven bits a
// byte, least significant group first, the high bit set on every byte but the last; at
// most ten bytes, at most 64 bits. Header-only; used by every payload codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumvex::bytes {

// Appends `value` as a varint.
inline void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Reads a varint at `pos` and moves `pos` past it; false when it runs past the end or
// beyond 64 bits.
inline bool GetVarint(std::span<const uint8_t> in, size_t& pos, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size()) {
            return false;
        }
        const uint8_t byte = in[pos++];
        if (shift == 63 && byte > 1) {
            return false;
        }
        value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace lumvex::bytes
