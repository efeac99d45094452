// Writes the seed corpus of fuzz_patch_file: real patch files made by the builder from
// a few tiny trees, each also in a second form whose manifest is stored as one raw
// (uncompressed) zstd block, so that the fuzzer's mutations of the manifest bytes reach
// the manifest decoder instead of failing in the decompressor.
//
// Usage: fuzz_make_seeds <output folder>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/bytes/bytes.h"
#include "engine/format/hash.h"
#include "engine/format/patch_file.h"
#include "engine/format/patch_header.h"
#include "engine/make/make.h"
#include "testsupport/tree.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, std::string>;  // path to content; "path/" a folder

struct Seed {
    std::string name;
    Tree from;
    Tree to;
    bool solid = false;  // whether the builder may put files in a solid group
};

std::string Lines(int count, const std::string& word) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += word + " " + std::to_string(i) + "\n";
    }
    return text;
}

// `count` instructions of machine code, each a load then a call whose little-endian
// 32-bit address has moved by `shift`: what the suffix-array delta encodes far better
// than a zstd frame can.
std::string MachineCode(int count, uint32_t shift) {
    std::string table;
    for (int i = 0; i < count; ++i) {
        const uint32_t address = 0x401000u + static_cast<uint32_t>(i) * 0x1234u + shift;
        table += "\x8b\x45\xf8\xe8";
        for (int byte = 0; byte < 4; ++byte) {
            table += static_cast<char>((address >> (8 * byte)) & 0xff);
        }
    }
    return table;
}

std::vector<Seed> Seeds() {
    const std::string text = Lines(60, "alpha");
    std::string edited = text;
    edited.replace(100, 5, "EDITED");
    return {
        {"add-and-mkdir", {{"a", "a"}}, {{"a", "a"}, {"d/e/new.txt", text}, {"empty/", ""}}},
        {"replace-delta",
         {{"t.txt", text}, {"bin", std::string(300, '\1')}},
         {{"t.txt", edited}, {"bin", std::string(200, '\2')}}},
        {"delete-and-rmdir", {{"keep", "k"}, {"gone", "g"}, {"d/x", "x"}}, {{"keep", "k"}}},
        {"move", {{"old/name", text}}, {{"new/name", text}}},
        {"file-folder-trade",
         {{"thing", "file"}, {"place/in", "i"}},
         {{"thing/in", "folder"}, {"place", "file"}}},
        {"solid-group",
         {{"t.txt", text}, {"u.txt", Lines(40, "beta")}, {"keep", "kept words"}},
         {{"t.txt", edited},
          {"u.txt", Lines(41, "beta")},
          {"keep", "kept words"},
          {"new.txt", Lines(30, "alpha")},
          {"copy", "kept words"}},
         true},
        // The group above takes a zstd frame; this one, of machine code whose call addresses
        // all moved, the suffix-array delta.
        {"solid-group-suffix-array",
         {{"a.bin", MachineCode(1500, 0)}, {"b.bin", MachineCode(1200, 0x10)}},
         {{"a.bin", MachineCode(1500, 0x40)}, {"b.bin", MachineCode(1200, 0x50)}},
         true},
        // A new file made of two unchanged ones, which the group takes as reference
        // entries.
        {"solid-group-reference",
         {{"lib/one.bin", MachineCode(600, 0)}, {"lib/two.txt", Lines(90, "gamma")}},
         {{"lib/one.bin", MachineCode(600, 0)},
          {"lib/two.txt", Lines(90, "gamma")},
          {"joined", Lines(90, "gamma") + MachineCode(600, 0)}},
         true},
    };
}

bool WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One zstd frame holding `content` as a single raw block: no content size, no checksum,
// a 128 KiB window (the largest block).
Bytes RawFrame(const Bytes& content) {
    lumvex::bytes::ByteWriter frame;
    frame.Bytes(Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x38});  // magic, descriptor, window 2^17
    frame.Fixed(1 | content.size() << 3, 3);                 // block header: last, raw
    frame.Bytes(content);
    return frame.Take();
}

// The same patch with its manifest stored uncompressed; empty when it cannot be read.
Bytes WithRawManifest(const Bytes& patch) {
    lumvex::format::PatchHeader header = lumvex::format::ReadHeader(patch);
    const uint64_t stored_size = header.manifest_stored_size;
    Bytes manifest(header.manifest_size);
    const size_t got = ZSTD_decompress(manifest.data(), manifest.size(),
                                       &patch[lumvex::format::kHeaderSize], stored_size);
    if (ZSTD_isError(got) || got != manifest.size() || manifest.size() >= (1 << 17)) {
        return {};
    }
    const Bytes frame = RawFrame(manifest);
    Bytes out(lumvex::format::kHeaderSize);
    header.manifest_stored_size = frame.size();
    out.insert(out.end(), frame.begin(), frame.end());
    out.insert(out.end(), patch.begin() + lumvex::format::kHeaderSize + stored_size, patch.end());
    lumvex::format::WriteHeader(header, out);
    lumvex::format::SealHead(out);
    return out;
}

bool MakeSeed(const Seed& seed, const fs::path& work, const fs::path& out_dir) {
    fs::remove_all(work);
    std::string error;
    if (!lumvex::testing::WriteTree(work / "old", seed.from, &error) ||
        !lumvex::testing::WriteTree(work / "new", seed.to, &error)) {
        std::fprintf(stderr, "%s: %s\n", seed.name.c_str(), error.c_str());
        return false;
    }
    const fs::path patch_path = out_dir / (seed.name + ".lvp");
    lumvex::make::MakeOptions options;
    options.level = 19;
    options.threads = 1;
    options.solid = seed.solid;
    lumvex::make::MakeSummary summary;
    if (!lumvex::make::MakePatch((work / "old").string(), (work / "new").string(),
                                 patch_path.string(), options, &summary, &error)) {
        std::fprintf(stderr, "%s: %s\n", seed.name.c_str(), error.c_str());
        return false;
    }
    const Bytes patch = ReadBytes(patch_path);
    const Bytes raw = WithRawManifest(patch);
    if (raw.size() == patch.size()) {
        return true;  // zstd already stored the manifest as a raw block
    }
    std::string check;
    if (raw.empty() || !lumvex::format::ParsePatch(raw, &check) ||
        !WriteBytes(out_dir / (seed.name + "-raw-manifest.lvp"), raw)) {
        std::fprintf(stderr, "%s: cannot store the manifest raw %s\n", seed.name.c_str(),
                     check.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const fs::path out_dir = argv[1];
    const fs::path work = fs::temp_directory_path() / "lumvex-fuzz-seeds";
    fs::create_directories(out_dir);
    bool ok = true;
    for (const Seed& seed : Seeds()) {
        ok = MakeSeed(seed, work, out_dir) && ok;
    }
    fs::remove_all(work);
    return ok ? 0 : 1;
}
