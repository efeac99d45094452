// The patch file's fixed header: its layout, read and written in one place, and the head
// checksum that protects it with the stored manifest. FORMAT.md ("Header") describes
// the same bytes; patch_file.h builds the whole file on top of this.
//
// ReadHeader and WriteHeader move the fields between a PatchHeader and the first
// kHeaderSize bytes of a file, checking nothing; ParsePatch (patch_file.h) does the
// checking. Tools that edit a header in place (test builders, the fuzzer) write the
// fields they change and then SealHead, so that only this file knows the offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/format/hash.h"

namespace lumvex::format {

inline constexpr char kMagic[8] = {'L', 'V', 'X', 'P', 'A', 'T', 'C', 'H'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 72;

// Where each field lies in the header, and its size in bytes; all little-endian.
namespace header {
inline constexpr size_t kMagicAt = 0;
inline constexpr size_t kVersionAt = 8;              // 2 bytes
inline constexpr size_t kHeaderSizeAt = 10;          // 2 bytes
inline constexpr size_t kFlagsAt = 12;               // 4 bytes
inline constexpr size_t kManifestStoredSizeAt = 16;  // 8 bytes
inline constexpr size_t kManifestSizeAt = 24;        // 8 bytes
inline constexpr size_t kPayloadSizeAt = 32;         // 8 bytes
inline constexpr size_t kPayloadHashAt = 40;         // 16 bytes
inline constexpr size_t kChecksumAt = 56;            // 16 bytes
static_assert(kChecksumAt + 16 == kHeaderSize);
}  // namespace header

// The header's fields as they are stored (the magic is not a field: it is always kMagic).
struct PatchHeader {
    uint16_t version = kFormatVersion;
    uint16_t header_size = kHeaderSize;
    uint32_t flags = 0;
    uint64_t manifest_stored_size = 0;
    uint64_t manifest_size = 0;
    uint64_t payload_size = 0;
    Hash128 payload_hash;
    Hash128 checksum;  // see HeadChecksum
};

// True when `file` begins with kMagic.
bool HasMagic(std::span<const uint8_t> file);

// The fields of the header at the start of `file`, which holds at least kHeaderSize
// bytes.
PatchHeader ReadHeader(std::span<const uint8_t> file);

// Writes kMagic and every field of `header` over the first kHeaderSize bytes of `file`.
void WriteHeader(const PatchHeader& header, std::span<uint8_t> file);

// The head checksum of `file`: the hash of its header bytes before the checksum field,
// followed by the stored manifest (the manifest_stored_size bytes after the header).
// `file` holds the header and the whole stored manifest.
Hash128 HeadChecksum(std::span<const uint8_t> file);

// Writes HeadChecksum(file) into the header's checksum field.
void SealHead(std::span<uint8_t> file);

}  // namespace lumvex::format
