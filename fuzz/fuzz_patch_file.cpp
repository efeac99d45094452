// libFuzzer target: the patch file reader and the delta decoders.
//
// The input is a whole patch file. Before parsing, the target repairs the two header
// fields a mutation almost never keeps consistent, so the fuzzer reaches the manifest:
// the head checksum and payload_size (which must make the file exactly as long as the
// header says). Every operation the reader accepts then has its payload decoded with
// its method, as the applier would, into a buffer of exactly the declared target size
// (skipped above kMaxOutput), against a small fixed base file; the solid group against a
// reference of the size its entries declare, cut from that file. A solid group whose
// inner method decodes in pieces is decoded a second time that way, as the applier
// stages it: the reference cut in three separate pieces as if three files, and each
// member's target a buffer of its own, every second one dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/format/hash.h"
#include "engine/format/patch_file.h"
#include "engine/format/patch_header.h"

namespace {

constexpr uint64_t kMaxOutput = 16 << 20;

// Makes payload_size and the head checksum agree with the rest of `file`.
void RepairHead(std::vector<uint8_t>& file) {
    lumvex::format::PatchHeader header = lumvex::format::ReadHeader(file);
    const uint64_t rest = file.size() - lumvex::format::kHeaderSize;
    if (header.manifest_stored_size > rest) {
        return;
    }
    header.payload_size = rest - header.manifest_stored_size;
    lumvex::format::WriteHeader(header, file);
    lumvex::format::SealHead(file);
}

// The old file every delta starts from: some text and some binary, so prefix matches
// into it are possible.
const std::vector<uint8_t>& Base() {
    static const std::vector<uint8_t> base = [] {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 200; ++i) {
            const std::string line = "line " + std::to_string(i) + " of the base file\n";
            bytes.insert(bytes.end(), line.begin(), line.end());
        }
        for (int i = 0; i < 1024; ++i) {
            bytes.push_back(static_cast<uint8_t>(i * 37 + (i >> 3)));
        }
        return bytes;
    }();
    return base;
}

// The solid group's reference: each of its entries' files at its declared size, cut from
// the base file repeated; nullopt above kMaxOutput.
std::optional<std::vector<uint8_t>> GroupReference(const lumvex::format::Patch& patch) {
    std::vector<uint8_t> reference;
    for (const lumvex::format::Operation& op : patch.operations) {
        const auto piece = lumvex::format::ReferencePieceOf(op);
        if (!piece) {
            continue;
        }
        if (piece->content.size > kMaxOutput - reference.size()) {
            return std::nullopt;
        }
        for (uint64_t i = 0; i < piece->content.size; ++i) {
            reference.push_back(Base()[i % Base().size()]);
        }
    }
    return reference;
}

// The group's payload decoded in pieces: the reference from three separate copies of
// stretches of it, the content into one exact buffer per member, or nowhere for every
// second member.
void DecodeGroupInPieces(lumvex::delta::PiecesDecoder decoder, std::span<const uint8_t> payload,
                         std::span<const uint8_t> base, const std::vector<uint64_t>& member_sizes) {
    std::vector<std::vector<uint8_t>> reference_parts;
    lumvex::bytes::ReadPieces reference;
    const size_t third = base.size() / 3;
    for (size_t k = 0; k < 3; ++k) {
        const size_t from = k * third;
        const size_t to = k == 2 ? base.size() : from + third;
        reference_parts.emplace_back(base.begin() + from, base.begin() + to);
    }
    for (const std::vector<uint8_t>& part : reference_parts) {
        reference.Add(part);
    }
    std::vector<std::unique_ptr<uint8_t[]>> targets;
    lumvex::bytes::WritePieces content;
    for (size_t k = 0; k < member_sizes.size(); ++k) {
        if (k % 2 == 1) {
            content.AddDropped(member_sizes[k]);
            continue;
        }
        targets.push_back(std::make_unique<uint8_t[]>(member_sizes[k]));
        content.Add({targets.back().get(), member_sizes[k]});
    }
    decoder(reference, payload, content, [](uint64_t) { return true; });
}

void DecodePayloads(std::span<const uint8_t> file, const lumvex::format::Patch& patch) {
    // The solid group decodes once, from its first member's payload, to all its
    // members' targets.
    const lumvex::format::Operation* group_first = nullptr;
    uint64_t group_size = 0;
    std::vector<uint64_t> member_sizes;
    for (const lumvex::format::Operation& op : patch.operations) {
        const lumvex::delta::Method* method = lumvex::delta::FindMethod(op.method);
        if (!lumvex::format::HasTarget(op.kind) || method == nullptr) {
            continue;
        }
        if (method->grouped) {
            group_first = group_first != nullptr ? group_first : &op;
            group_size += op.target.size;  // the reader bounded the sum
            member_sizes.push_back(op.target.size);
            continue;
        }
        if (op.target.size > kMaxOutput) {
            continue;
        }
        // Exactly the declared size, so the sanitizer sees any write past its end.
        const auto out = std::make_unique<uint8_t[]>(op.target.size);
        const auto payload = file.subspan(patch.payload_start + op.payload_offset, op.payload_size);
        const auto base = method->uses_base ? std::span(Base()) : std::span<const uint8_t>();
        method->decode(base, payload, std::span(out.get(), op.target.size),
                       [](uint64_t) { return true; });
    }
    if (group_first == nullptr || group_size > kMaxOutput) {
        return;
    }
    if (const auto reference = GroupReference(patch)) {
        const auto out = std::make_unique<uint8_t[]>(group_size);
        const auto payload = file.subspan(patch.payload_start + group_first->payload_offset,
                                          group_first->payload_size);
        lumvex::delta::FindMethod(group_first->method)
            ->decode(*reference, payload, std::span(out.get(), group_size),
                     [](uint64_t) { return true; });
        if (const auto decoder = lumvex::delta::SolidPiecesDecoder(payload)) {
            DecodeGroupInPieces(decoder, payload, *reference, member_sizes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= lumvex::format::kHeaderSize) {
        RepairHead(file);
    }
    std::string error;
    const auto patch = lumvex::format::ParsePatch(file, &error);
    if (patch) {
        DecodePayloads(file, *patch);
    }
    return 0;
}
