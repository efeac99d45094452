// Comparing bytes eight at a time, for the suffix index and the cover search.
// Internal to the sadelta library.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/bytes/bytes.h"

namespace lumvex::sadelta {

using bytes::Load64;

// How many bytes from `from` on agree between a and b, counting no further than
// `limit`; both must hold `limit` bytes.
inline int64_t AgreeingRun(const uint8_t* a, const uint8_t* b, int64_t from, int64_t limit) {
    int64_t i = from;
    while (i + 8 <= limit) {
        const uint64_t diff = Load64(a + i) ^ Load64(b + i);
        if (diff != 0) {
            return i + std::countr_zero(diff) / 8;
        }
        i += 8;
    }
    while (i < limit && a[i] == b[i]) {
        ++i;
    }
    return i;
}

}  // namespace lumvex::sadelta
