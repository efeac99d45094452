// The suffix-array delta: encodes a new file as covers (stretches encoded as the
// byte-wise difference against a stretch of the old file) and stored bytes, in a
// self-contained payload whose layout is described in SADELTA.md. Best on executables
// and libraries, where code moves and addresses shift between versions.
//
// Encoding builds a suffix array of the old file (libdivsufsort) and may use about ten
// times the size of its inputs in memory and both cores; its output depends only on its
// inputs. Decoding is a single pass that copies from the old file and the payload into
// the output, with heap use that does not depend on the sizes.
//
// Decode and CanMake are library lumvex_sadelta_decode (decode.cpp alone, what a patch
// reader links); Encode is lumvex_sadelta, which adds the suffix sorting (libdivsufsort).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/bytes/decoding.h"
#include "engine/bytes/pieces.h"

namespace lumvex::sadelta {

// Encodes `new_data` against `old_data`; nullopt when the inputs exceed the
// method's limits (each input at most kMaxInputSize bytes).
//
// Either input may be empty. Throws std::bad_alloc when memory runs out.
std::optional<std::vector<uint8_t>> Encode(std::span<const uint8_t> old_data,
                                           std::span<const uint8_t> new_data);

using bytes::DecodeStatus;
using bytes::Tick;

// The largest input, old or new, the method takes: below 2^31 bytes (32-bit suffix array).
inline constexpr uint64_t kMaxInputSize = (uint64_t{1} << 31) - 1;

// Decodes into `out` (exactly the target size, typically a mapped staging file)
// with heap use bounded independently of the sizes (well under 64 MiB); calls
// tick(bytes_written) at least every 4 MiB of output and stops with kCancelled
// when it returns false. Never reads or writes out of bounds on a corrupt or
// hostile payload: returns kCorrupt.
//
// `out` is written front to back, once; bytes_written counts the finished bytes at its
// front and grows up to out.size() (the last call reports out.size()). An empty `tick`
// is never called. A payload made for other sizes of old or new data is kCorrupt. After
// kCorrupt or kCancelled the content of `out` is unspecified.
DecodeStatus Decode(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                    std::span<uint8_t> out, const Tick& tick);

// Decode with the old file and the output each held in pieces (the concatenation of
// the pieces is the buffer Decode takes), read and written where they lie: for several
// files decoded as one, such as the solid group's bases and its members' staged files.
// Writes to a dropped piece of `out` go nowhere; the decoder never reads its output, so
// the rest comes out as if they had been kept. Otherwise exactly as Decode, with
// old_data.size() and out.size() for the buffers' sizes and the same heap (the lists
// are the caller's).
DecodeStatus DecodeInPieces(const bytes::ReadPieces& old_data, std::span<const uint8_t> payload,
                            const bytes::WritePieces& out, const Tick& tick);

// Whether `payload` can make exactly `new_size` bytes from an old file of `old_size`
// bytes, as far as that can be told without the old file: its header is whole and names
// both sizes, and its cover lengths (each at most the old file) and stored bytes add up
// to `new_size`. Reads the cover lengths only, stops as soon as they pass `new_size`,
// and needs the heap of one stream.
bool CanMake(std::span<const uint8_t> payload, uint64_t old_size, uint64_t new_size);

}  // namespace lumvex::sadelta
