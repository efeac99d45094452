#include "engine/make/patch_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

#include "engine/format/hash.h"
#include "io/durable_file.h"
#include "io/io.h"

namespace lumvex::make {

namespace {

bool WritePatchFile(const std::string& out_file, const std::vector<uint8_t>& head,
                    const std::vector<std::span<const uint8_t>>& payloads, std::string* error) {
    std::vector<std::span<const uint8_t>> pieces;
    pieces.reserve(payloads.size() + 1);
    pieces.emplace_back(head);
    pieces.insert(pieces.end(), payloads.begin(), payloads.end());
    io::ReplaceOptions options;
    options.mode = 0644;
    if (!io::ReplaceFileDurably(out_file, pieces, options)) {
        *error = io::CannotText(out_file, "be written", errno);
        return false;
    }
    return true;
}

}  // namespace

bool WritePatch(const std::string& out_file, std::vector<PatchEntry> entries, size_t* operations,
                uint64_t* file_size, std::string* error) {
    // The applier orders its own commit; this order only makes the bytes repeatable.
    std::sort(entries.begin(), entries.end(), [](const PatchEntry& a, const PatchEntry& b) {
        return std::tie(a.op.path, a.op.kind) < std::tie(b.op.path, b.op.kind);
    });
    std::vector<format::Operation> manifest;
    std::vector<std::span<const uint8_t>> payloads;
    format::Hasher payload_hasher;
    uint64_t payload_size = 0;
    for (PatchEntry& entry : entries) {
        if (format::HasTarget(entry.op.kind)) {
            payloads.push_back(entry.payload);
            payload_hasher.Update(entry.payload);
            payload_size += entry.payload.size();
        }
        manifest.push_back(std::move(entry.op));
    }
    const std::vector<uint8_t> head =
        format::EncodeHead(manifest, payload_size, payload_hasher.Digest());
    if (!WritePatchFile(out_file, head, payloads, error)) {
        return false;
    }
    *operations = manifest.size();
    *file_size = head.size() + payload_size;
    return true;
}

}  // namespace lumvex::make
