#include "engine/make/patch_writer.h"

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

#include "engine/format/hash.h"
#include "io/durable_file.h"
#include "io/io.h"
#include "io/syscalls.h"

namespace lumvex::make {

namespace {

// Writes the payloads after room for a head of `head_size` bytes, hashing them on the
// way, then the head that names their hash at the start; false (errno set) when a
// write fails or a spill file cannot be read.
bool WriteContent(int fd, size_t head_size, const std::vector<format::Operation>& manifest,
                  const std::vector<const Payload*>& payloads, uint64_t payload_size) {
    if (io::SeekTo(fd, head_size) != 0) {
        return false;
    }
    format::Hasher hasher;
    for (const Payload* payload : payloads) {
        const bool ok = payload->ReadBack([&](std::span<const uint8_t> piece) {
            hasher.Update(piece);
            return io::WriteAll(fd, piece.data(), piece.size()) == 0;
        });
        if (!ok) {
            return false;
        }
    }
    const std::vector<uint8_t> head = format::EncodeHead(manifest, payload_size, hasher.Digest());
    if (head.size() != head_size) {
        errno = EINVAL;  // the head's size cannot depend on the hash it holds
        return false;
    }
    return io::SeekTo(fd, 0) == 0 && io::WriteAll(fd, head.data(), head.size()) == 0;
}

}  // namespace

bool WritePatch(const std::string& out_file, std::vector<PatchEntry> entries, size_t* operations,
                uint64_t* file_size, std::string* error) {
    // The applier orders its own commit; this order only makes the bytes repeatable.
    std::sort(entries.begin(), entries.end(), [](const PatchEntry& a, const PatchEntry& b) {
        return std::tie(a.op.path, a.op.kind) < std::tie(b.op.path, b.op.kind);
    });
    std::vector<format::Operation> manifest;
    std::vector<const Payload*> payloads;
    uint64_t payload_size = 0;
    for (PatchEntry& entry : entries) {
        if (format::HasTarget(entry.op.kind)) {
            payloads.push_back(entry.payload);
            payload_size += entry.payload->size();
        }
        manifest.push_back(std::move(entry.op));
    }
    const size_t head_size = format::EncodeHead(manifest, payload_size, {}).size();
    io::ReplaceOptions options;
    options.mode = 0644;
    if (!io::ReplaceFileDurably(
            out_file,
            [&](int fd) { return WriteContent(fd, head_size, manifest, payloads, payload_size); },
            options)) {
        *error = io::CannotText(out_file, "be written", errno);
        return false;
    }
    *operations = manifest.size();
    *file_size = head_size + payload_size;
    return true;
}

}  // namespace lumvex::make
