// Content hashes of the patch format: XXH3 with 128-bit results.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/bytes/bytes.h"

namespace lumvex::format {

struct Hash128 {
    uint64_t low = 0;
    uint64_t high = 0;
    friend bool operator==(const Hash128&, const Hash128&) = default;
};

// The hash of `bytes` in one go.
Hash128 HashBytes(std::span<const uint8_t> bytes);

// The same hash over data given piece by piece; Digest() may be called at any point.
class Hasher {
  public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Update(std::span<const uint8_t> bytes);
    Hash128 Digest() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A hash as the engine's files store it: its low 64 bits, then its high 64 bits, each
// little-endian.
inline Hash128 ReadHash(bytes::ByteReader& in) {
    const uint64_t low = in.U64();
    return {low, in.U64()};
}
inline void WriteHash(bytes::ByteWriter& out, const Hash128& hash) {
    out.U64(hash.low);
    out.U64(hash.high);
}

// 32 lowercase hexadecimal digits, high half first (as XXH3-128's canonical form).
std::string ToHex(const Hash128& hash);

}  // namespace lumvex::format
