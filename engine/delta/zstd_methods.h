// The two zstd delta methods. Payloads are magic-less zstd frames without checksum or
// content size (the patch format holds the sizes and XXH3 hashes of every file).
// Decoding is zstd_decode.cpp (library lumvex_delta_decode), encoding zstd_encode.cpp
// (lumvex_delta).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/delta/delta.h"

namespace lumvex::delta::zstd {

// The largest old + new size the prefix method takes: zstd's largest window.
inline constexpr uint64_t kMaxPrefixWindow = uint64_t{1} << 31;
// Its log: the largest window an encoder uses and a decoder accepts.
inline constexpr int kMaxWindowLog = 31;

// The most a payload of `payload_size` bytes can decode to with either method: a zstd
// block writes at most 128 KiB and takes at least four bytes (a three-byte header and
// one byte of content), so no frame expands more than 32768-fold.
uint64_t MaxDecodedSize(uint64_t payload_size);

// Full content: `new_data` compressed at `level`; never nullopt.
std::optional<std::vector<uint8_t>> EncodeFull(std::span<const uint8_t> new_data, int level);
DecodeStatus DecodeFull(std::span<const uint8_t> payload, std::span<uint8_t> out, const Tick& tick);

// Prefix delta: `new_data` compressed with `old_data` as a raw prefix in a window that
// covers both; nullopt when together they exceed kMaxPrefixWindow.
std::optional<std::vector<uint8_t>> EncodePrefix(std::span<const uint8_t> old_data,
                                                 std::span<const uint8_t> new_data, int level);
DecodeStatus DecodePrefix(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                          std::span<uint8_t> out, const Tick& tick);

// The two encoders handing their frame to `sink` piece by piece as zstd makes it (see
// delta::EncodeTo); the frame's size, or nullopt as above or when the sink said stop.
using Sink = std::function<bool(std::span<const uint8_t>)>;
std::optional<uint64_t> EncodeFullTo(std::span<const uint8_t> new_data, int level,
                                     const Sink& sink);
std::optional<uint64_t> EncodePrefixTo(std::span<const uint8_t> old_data,
                                       std::span<const uint8_t> new_data, int level,
                                       const Sink& sink);

}  // namespace lumvex::delta::zstd
