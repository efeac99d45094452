// Patch files put together by hand, for contents the builder (engine/make) never makes:
// unsafe paths, paths used twice, sizes and hashes that do not match the payloads,
// malformed manifests. Test-only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/patch_file.h"

namespace lumvex::testing {

// One operation and the payload bytes that go with it in the payload section.
// payload_size is written as the operation says, so a test may make it disagree.
struct HandMadeOp {
    format::Operation op;
    std::string payload;
};

// The size and hash of `bytes`, as the manifest records a file's content.
format::FileContent ContentOf(std::string_view bytes);

// The payload of delta method `method` that makes `content` from `base`.
std::string EncodePayload(uint8_t method, std::string_view base, std::string_view content);

// Well-formed operations, each with a matching payload (zstd-full for adds and full
// replaces, zstd-prefix against `base` for delta replaces).
HandMadeOp AddFile(const std::string& path, std::string_view content);
HandMadeOp ReplaceFull(const std::string& path, std::string_view old_content,
                       std::string_view new_content);
HandMadeOp ReplaceByDelta(const std::string& path, std::string_view old_content,
                          std::string_view new_content, const std::string& base_path,
                          std::string_view base);
HandMadeOp DeleteFile(const std::string& path, std::string_view old_content);
HandMadeOp MakeFolder(const std::string& path);
HandMadeOp RemoveFolder(const std::string& path);
// A reference entry: `path` holds `content`, left as it is, for the solid group (SolidGroup
// gives it the solid method).
HandMadeOp Reference(const std::string& path, std::string_view content);

// `ops` (each made above) as the entries of one solid group, in their order: each takes
// delta method 5, the first with content (the first member) carries the payload that
// makes `contents` (the members' new contents one after another) from `reference` (the
// members' bases and the reference entries' files one after another) with inner method
// `inner` (2 or 3), and the others carry none.
std::vector<HandMadeOp> SolidGroup(std::vector<HandMadeOp> ops, std::string_view reference,
                                   std::string_view contents, uint8_t inner);

// A payload of delta method `method` (1 or 2, against `base`) that decodes to
// `zero_bytes` zero bytes, made piece by piece so that neither side is ever held whole:
// a decompression bomb when the manifest declares a small target.
std::string ZeroRunPayload(uint8_t method, std::string_view base, uint64_t zero_bytes);

// The patch file of `ops`, in their order: format::EncodeHead, then the payloads.
std::string HandMadePatch(const std::vector<HandMadeOp>& ops);

// A patch file around a manifest given as raw bytes (compressed here), declaring
// `manifest_size` as its decompressed size and followed by `payloads`; the checksums
// are right, so only the manifest's content can be wrong.
std::string PatchWithRawManifest(std::string_view manifest, uint64_t manifest_size,
                                 std::string_view payloads);

// The manifest bytes of `ops` as format::EncodeHead stores them, decompressed.
std::string ManifestOf(const std::vector<HandMadeOp>& ops);

// Appends an unsigned LEB128 varint, as the manifest stores its integers.
void AppendVarint(std::string& out, uint64_t value);

}  // namespace lumvex::testing
