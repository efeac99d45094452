// The delta methods: how a file's new content is made from its payload (and, for most
// methods, from an old file, its base). Each method has an id that the patch format
// stores; the builder tries every method on each file and keeps the smallest payload,
// and the applier dispatches on the id.
//
// Every method has the same two operations, on buffers:
//   Encode(old, new) -> payload, or nullopt when the inputs exceed the method's limits
//     (engine/delta/encode.h);
//   Decode(old, payload, out, tick) -> status, writing exactly out.size() bytes into
//     `out` (typically a mapped staging file), with heap use bounded independently of
//     the sizes, and calling tick(bytes_written) at least every 4 MiB of output; a tick
//     that returns false stops the decode with kCancelled.
//
// This header is the decoding side, library lumvex_delta_decode: what a reader of patch
// files needs (the format, the applier, the fuzzer), with no encoder in it. The encoders
// are library lumvex_delta (encode.h), which the builder links. Adding a method is one
// entry in the table in delta.cpp, plus its case in Encode (encode.cpp), which the
// compiler asks for.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/bytes/decoding.h"
#include "engine/bytes/pieces.h"

namespace lumvex::delta {

// Method ids as stored in patch files; never reuse or renumber one.
enum class MethodId : uint8_t {
    kZstdFull = 1,     // the whole new content, zstd-compressed; ignores the base
    kZstdPrefix = 2,   // zstd with the base as a raw prefix (long-distance matching)
    kSuffixArray = 3,  // suffix-array delta (engine/sadelta, bsdiff family)
    kSegmented = 4,    // large files: segments each copied or encoded with 1 to 3
    kSolid = 5,        // many files in one payload (method 2 or 3) against their bases together
    // A large file rewritten in place: the payload makes the blocks the file's block map
    // writes from the blocks it reads (format/in_place_map.h), as a solid payload does
    kInPlace = 6,
};

// How a decode ends, and the progress callback (called with the bytes written so far).
using bytes::DecodeStatus;
using bytes::Tick;

struct Method {
    MethodId id;
    std::string_view name;
    bool uses_base;  // false: Encode and Decode ignore `old_data`
    // True for the solid method: every operation that names it belongs to the patch's one
    // group, whose payload (carried by its first member) decodes, with the concatenated
    // bases of the members as `old_data`, to the concatenated contents of all members;
    // its first byte names the method (2 or 3) whose payload follows and which does that. A
    // member may or may not have a base, so uses_base says nothing of one operation, and
    // decode and can_make apply to the whole group, never to one member.
    bool grouped;
    DecodeStatus (*decode)(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                           std::span<uint8_t> out, const Tick& tick);
    // False when `payload` cannot decode to `out_size` bytes from a base of `base_size`
    // bytes, told cheaply and before any room is set aside (the decoders would stop at
    // the declared size anyway, but only after the room was reserved).
    bool (*can_make)(std::span<const uint8_t> payload, uint64_t base_size, uint64_t out_size);
};

// Decodes a solid group's payload with its reference and its content each held in
// pieces (bytes::Pieces), straight from the members' bases into their staged files,
// with what `decode` would give for the concatenations; a dropped piece of the content
// is not written.
using PiecesDecoder = DecodeStatus (*)(const bytes::ReadPieces& reference,
                                       std::span<const uint8_t> payload,
                                       const bytes::WritePieces& content, const Tick& tick);

// The decoder in pieces for a solid group's `payload`, or null when its inner method
// reads back what it wrote (zstd, whose window is its own output) or is unknown: such a
// group is decoded into one buffer by the method's `decode`.
PiecesDecoder SolidPiecesDecoder(std::span<const uint8_t> payload);

// The methods this build can decode (and lumvex_delta encode), in id order.
std::span<const Method> Methods();

// The method with `id`, or null when this build does not know it.
const Method* FindMethod(uint8_t id);

// The method's can_make: false when `payload` of method `id` cannot decode to `out_size`
// bytes from a base of `base_size` bytes, so a reader can refuse a declared size before
// it sets aside room for it. True for ids this build does not know (refused elsewhere).
bool CanDecodeTo(uint8_t id, std::span<const uint8_t> payload, uint64_t base_size,
                 uint64_t out_size);

// A method's name for people ("zstd-full", ...), or "unknown".
std::string_view MethodName(uint8_t id);

}  // namespace lumvex::delta
