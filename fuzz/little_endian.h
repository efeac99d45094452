// Fixed-width little-endian fields of the patch header, read and written in place.
#pragma once

#include <cstdint>

namespace lumvex::fuzz {

inline uint64_t GetLittleEndian(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

inline void PutLittleEndian(uint8_t* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace lumvex::fuzz
