// The builder's side of in-place rewrites (delta method 6): which replaced files it
// rewrites in place, the block map it writes for them, and that their payload makes the
// written blocks from the read ones. Real trees in temporary folders, the real builder
// and the real patch reader; small files with a small minimum size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/format/hash.h"
#include "engine/format/in_place_map.h"
#include "engine/format/patch_file.h"
#include "engine/make/make.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using format::BlockRun;
using testing::RandomBytes;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr size_t kBlock = size_t{64} << 10;
constexpr uint64_t kMinSize = uint64_t{1} << 20;  // 16 blocks
constexpr uint8_t kInPlaceMethod = static_cast<uint8_t>(delta::MethodId::kInPlace);

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// `text` with `count` bytes from `offset` on flipped.
std::string Flipped(std::string text, size_t offset, size_t count) {
    for (size_t i = offset; i < offset + count; ++i) {
        text[i] = static_cast<char>(~text[i]);
    }
    return text;
}

// `text` with the byte at each of `offsets` flipped.
std::string FlippedAt(std::string text, std::initializer_list<size_t> offsets) {
    for (const size_t offset : offsets) {
        text = Flipped(std::move(text), offset, 1);
    }
    return text;
}

// The bytes of `ranges` of `file`, one after another.
std::string Concatenated(const std::string& file, const std::vector<format::ByteRange>& ranges) {
    std::string out;
    for (const format::ByteRange& range : ranges) {
        out += file.substr(range.offset, range.length);
    }
    return out;
}

// The hash of each block of `runs` in `file`.
std::vector<format::Hash128> BlockHashes(const std::string& file,
                                         const std::vector<BlockRun>& runs) {
    std::vector<format::Hash128> hashes;
    for (const BlockRun& run : runs) {
        for (uint64_t block = run.first; block < run.first + run.count; ++block) {
            const format::ByteRange range = format::BlockRange(block, 16, file.size());
            hashes.push_back(format::HashBytes(Bytes(file.substr(range.offset, range.length))));
        }
    }
    return hashes;
}

struct Made {
    std::string file;  // the patch's bytes
    std::optional<format::Patch> patch;
};

Made MakeAndParse(const fs::path& old_dir, const fs::path& new_dir, const fs::path& out,
                  const make::MakeOptions& options) {
    make::MakeSummary summary;
    std::string error;
    EXPECT_TRUE(make::MakePatch(text::Utf8Of(old_dir), text::Utf8Of(new_dir), text::Utf8Of(out),
                                options, &summary, &error))
        << error;
    Made made;
    made.file = ReadFile(out);
    made.patch = format::ParsePatch(Bytes(made.file), &error);
    EXPECT_TRUE(made.patch) << error;
    return made;
}

// The operation of the patch at `path`, if any.
const format::Operation* Find(const format::Patch& patch, const std::string& path) {
    for (const format::Operation& op : patch.operations) {
        if (op.path == path) {
            return &op;
        }
    }
    return nullptr;
}

// How the builder is to treat a file.
enum class Expect { kInPlace, kStaged, kNoOperation };

struct Case {
    std::string name;  // also the file's name
    std::string old_content;
    std::string new_content;
    Expect expect;
    std::vector<BlockRun> written;  // kInPlace only
    std::vector<BlockRun> read;
};

// Checks an in-place operation against its case: the operation's fields, the map, its
// hashes, and that the payload makes the written blocks' new bytes from the read blocks'
// old bytes.
void CheckInPlace(const format::Operation& op, const std::string& payload, const Case& c) {
    EXPECT_EQ(op.kind, format::OperationKind::kReplaceByDelta);
    EXPECT_EQ(op.base_path, op.path);
    EXPECT_EQ(op.base, op.source);
    EXPECT_EQ(op.source.size, c.old_content.size());
    EXPECT_EQ(op.source.hash, format::HashBytes(Bytes(c.old_content)));
    EXPECT_EQ(op.target.size, c.new_content.size());
    EXPECT_EQ(op.target.hash, format::HashBytes(Bytes(c.new_content)));
    const format::InPlaceMap& map = op.in_place;
    EXPECT_EQ(map.block_shift, 16);
    EXPECT_EQ(map.written, c.written);
    EXPECT_EQ(map.read, c.read);
    EXPECT_EQ(format::CheckInPlaceMap(map, op.source.size, op.target.size), "");
    EXPECT_EQ(map.written_hashes, BlockHashes(c.new_content, c.written));
    EXPECT_EQ(map.read_hashes, BlockHashes(c.old_content, c.read));

    const std::string reference = Concatenated(c.old_content, format::ReadRanges(op));
    const std::string content = Concatenated(c.new_content, format::WrittenRanges(op));
    std::vector<uint8_t> out(content.size());
    const delta::Method* method = delta::FindMethod(kInPlaceMethod);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->decode(Bytes(reference), Bytes(payload), out, [](uint64_t) { return true; }),
              delta::DecodeStatus::kOk);
    EXPECT_EQ(std::string(out.begin(), out.end()), content);
}

std::vector<Case> Cases() {
    const std::string file = RandomBytes(32 * kBlock, 1);
    const std::string odd = RandomBytes(32 * kBlock + 3000, 2);
    const std::string long_file = RandomBytes(40 * kBlock, 3);
    const std::string small = RandomBytes(12 * kBlock, 4);
    const std::string grown_tail = RandomBytes(kBlock + kBlock / 2, 5);
    const std::string ends_inside = file.substr(0, 32 * kBlock - 1000);
    return {
        // Bytes across the boundary of blocks 3 and 4, and one byte in block 10.
        {"changed-in-the-middle.pak",
         file,
         FlippedAt(Flipped(file, 4 * kBlock - 10, 20), {10 * kBlock + 7}),
         Expect::kInPlace,
         {{3, 2}, {10, 1}},
         {{3, 2}, {10, 1}}},
        // The old file ends on a block boundary: the new blocks are written, none read.
        {"grown-by-blocks.pak", file, file + grown_tail, Expect::kInPlace, {{32, 2}}, {}},
        // The old file ends inside block 31, and the new one goes on there with zeros (as
        // a mapping's last page does past the old end): that block is rewritten though its
        // old bytes are kept, and so is read.
        {"grown-from-inside-a-block.pak",
         ends_inside,
         ends_inside + std::string(1000, '\0') + RandomBytes(100 << 10, 6),
         Expect::kInPlace,
         {{31, 3}},
         {{31, 1}}},
        // Cut inside block 30, nothing else changed: no block is written, and the blocks
        // from the one holding the new end on are read.
        {"cut-inside-a-block.pak",
         file,
         file.substr(0, 30 * kBlock + 5000),
         Expect::kInPlace,
         {},
         {{30, 2}}},
        // Cut on a block boundary with a change before it.
        {"shrunk-and-changed.pak",
         long_file,
         Flipped(long_file, 5 * kBlock, 1).substr(0, 38 * kBlock),
         Expect::kInPlace,
         {{5, 1}},
         {{5, 1}, {38, 2}}},
        // The last block is 3000 bytes long and changes at its last byte.
        {"last-partial-block-changed.pak",
         odd,
         Flipped(odd, odd.size() - 1, 1),
         Expect::kInPlace,
         {{32, 1}},
         {{32, 1}}},
        // Five blocks of 32 changed: more than an eighth.
        {"too-much-changed.pak",
         file,
         FlippedAt(file, {0, 6 * kBlock, 12 * kBlock, 18 * kBlock, 24 * kBlock}),
         Expect::kStaged,
         {},
         {}},
        // Growing by five blocks alone is more than an eighth.
        {"grown-too-much.pak", file, file + RandomBytes(5 * kBlock, 7), Expect::kStaged, {}, {}},
        // One block of twelve changed, but the file is below the minimum size.
        {"below-the-minimum.pak", small, Flipped(small, 3 * kBlock, 1), Expect::kStaged, {}, {}},
        // The new file reaches the minimum size, the old one does not.
        {"old-below-the-minimum.pak",
         file.substr(0, 15 * kBlock),
         file.substr(0, 16 * kBlock + 100),
         Expect::kStaged,
         {},
         {}},
        {"unchanged.pak", file, file, Expect::kNoOperation, {}, {}},
    };
}

class InPlaceMake : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const Case& c : cases_) {
            WriteFile(dir_ / "old" / c.name, c.old_content);
            WriteFile(dir_ / "new" / c.name, c.new_content);
        }
        options_.in_place_min_size = kMinSize;
        options_.level = 3;
    }

    Made Make(const make::MakeOptions& options, const std::string& name = "out.patch") {
        return MakeAndParse(dir_ / "old", dir_ / "new", dir_ / name, options);
    }

    const std::vector<Case> cases_ = Cases();
    TempDir dir_;
    make::MakeOptions options_;
};

TEST_F(InPlaceMake, TheFilesChangedInFewBlocksAreRewrittenInPlaceAndTheOthersAsBefore) {
    const Made made = Make(options_);
    ASSERT_TRUE(made.patch);
    for (const Case& c : cases_) {
        SCOPED_TRACE(c.name);
        const format::Operation* op = Find(*made.patch, c.name);
        if (c.expect == Expect::kNoOperation) {
            EXPECT_EQ(op, nullptr);
            continue;
        }
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(format::IsInPlace(*op), c.expect == Expect::kInPlace);
        if (c.expect == Expect::kInPlace) {
            const size_t start = made.patch->payload_start + op->payload_offset;
            CheckInPlace(*op, made.file.substr(start, op->payload_size), c);
        } else {
            EXPECT_NE(op->method, kInPlaceMethod);
            EXPECT_EQ(op->in_place, format::InPlaceMap{});
        }
    }
}

TEST_F(InPlaceMake, NoFileIsRewrittenInPlaceWithAMinimumOfZero) {
    options_.in_place_min_size = 0;
    const Made made = Make(options_);
    ASSERT_TRUE(made.patch);
    for (const format::Operation& op : made.patch->operations) {
        EXPECT_NE(op.method, kInPlaceMethod) << op.path;
    }
}

TEST_F(InPlaceMake, ThePatchIsTheSameWhetherPayloadsWaitInMemoryOrOnDisk) {
    const Made in_memory = Make(options_, "in-memory.patch");
    options_.spill_above = 1;
    const Made spilled = Make(options_, "spilled.patch");
    EXPECT_TRUE(in_memory.file == spilled.file);
}

}  // namespace
}  // namespace lumvex
