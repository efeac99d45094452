/*
 * Converts between the 72 header bytes and a PatchHeader, and computes the checksum over the head.
 * WriteHeader stores whatever checksum the struct holds, so SealHead must run last, once the other
 * fields and the stored manifest are in place. Sizes are not checked here; callers must supply
 * large enough spans.
 */
#include "engine/format/patch_header.h"

#include <algorithm>
#include <cstring>

#include "engine/bytes/bytes.h"

namespace lumvex::format {
namespace {

std::span<const uint8_t> MagicBytes() {
    return {reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic};
}

}  // namespace

bool HasMagic(std::span<const uint8_t> file) {
    // The size is tested first because first() needs that many bytes.
    return file.size() >= sizeof kMagic &&
           std::ranges::equal(file.first(sizeof kMagic), MagicBytes());
}

PatchHeader ReadHeader(std::span<const uint8_t> file) {
    bytes::ByteReader in(file.first(kHeaderSize));
    // Skips the magic without comparing it.
    in.Bytes(sizeof kMagic);
    PatchHeader header;
    header.version = in.U16();
    header.header_size = in.U16();
    header.flags = in.U32();
    header.manifest_stored_size = in.U64();
    header.manifest_size = in.U64();
    header.payload_size = in.U64();
    header.payload_hash = ReadHash(in);
    header.checksum = ReadHash(in);
    return header;
}

void WriteHeader(const PatchHeader& header, std::span<uint8_t> file) {
    bytes::ByteWriter out;
    out.Bytes(MagicBytes());
    out.U16(header.version);
    out.U16(header.header_size);
    out.U32(header.flags);
    out.U64(header.manifest_stored_size);
    out.U64(header.manifest_size);
    out.U64(header.payload_size);
    WriteHash(out, header.payload_hash);
    WriteHash(out, header.checksum);
    // The fields written add up to 8+2+2+4+8+8+8+16+16 = 72 bytes.
    std::memcpy(file.data(), out.bytes().data(), kHeaderSize);
}

Hash128 HeadChecksum(std::span<const uint8_t> file) {
    const uint64_t stored_size =
        bytes::LoadLittleEndian(file.data() + header::kManifestStoredSizeAt, 8);
    Hasher hasher;
    // Stopping before the checksum field lets SealHead store the result without changing it.
    hasher.Update(file.first(header::kChecksumAt));
    hasher.Update(file.subspan(kHeaderSize, stored_size));
    return hasher.Digest();
}

void SealHead(std::span<uint8_t> file) {
    const Hash128 checksum = HeadChecksum(file);
    bytes::StoreLittleEndian(file.data() + header::kChecksumAt, 8, checksum.low);
    bytes::StoreLittleEndian(file.data() + header::kChecksumAt + 8, 8, checksum.high);
}

}  // namespace lumvex::format
