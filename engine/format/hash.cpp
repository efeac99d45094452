/*
 * Wraps the xxHash library's 128-bit XXH3, so that bytes hashed in one go and the same bytes fed
 * through Hasher in pieces give one result. Digest leaves the running state as it is, so more data
 * may follow it.
 */
#include "engine/format/hash.h"

#include <xxhash.h>

#include <cstdio>
#include <new>

namespace lumvex::format {

struct Hasher::State {
    State() : xxh(XXH3_createState()) {
        if (xxh == nullptr) {
            throw std::bad_alloc();
        }
        XXH3_128bits_reset(xxh);
    }
    ~State() { XXH3_freeState(xxh); }
    XXH3_state_t* xxh;
};

Hash128 HashBytes(std::span<const uint8_t> bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return {h.low64, h.high64};
}

Hasher::Hasher() : state_(std::make_unique<State>()) {}

Hasher::~Hasher() = default;

void Hasher::Update(std::span<const uint8_t> bytes) {
    XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
}

Hash128 Hasher::Digest() const {
    const XXH128_hash_t h = XXH3_128bits_digest(state_->xxh);
    return {h.low64, h.high64};
}

std::string ToHex(const Hash128& hash) {
    // Room for 32 digits and the closing NUL; the zero padding keeps the length fixed, so low = 1,
    // high = 0 gives 31 zeros and a 1.
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high),
                  static_cast<unsigned long long>(hash.low));
    return text;
}

}  // namespace lumvex::format
