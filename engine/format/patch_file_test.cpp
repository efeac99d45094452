/*
 * These tests build lists of operations in memory, turn them into a whole patch file with
 * EncodeHead plus raw payload text, and hand the bytes to ParsePatch. Valid lists must read back
 * field by field; lists with a single change must be refused. Because the change is made before
 * encoding, the checksum and payload hash fit the altered list, so the refusal has to come from
 * the checks on the manifest itself. SampleOperations and InPlaceOperation are the valid starting
 * points, and their payload sizes must match the payload text a test passes.
 */
#include "engine/format/patch_file.h"

#include <gtest/gtest.h>

namespace lumvex::format {
namespace {

// The span borrows the string's memory. Passing a temporary, as in Bytes(file + "x"), works only
// because the temporary lives until the end of the full expression.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(PathTest, OnlySafeRelativePathsPass) {
    // Dots are refused only as a whole component "." or "..", so "..." and "a..b" pass.
    for (const char* good : {"a", "a/b/c.txt", "...", "a..b", ".hidden", "dir/файл.dat"}) {
        EXPECT_TRUE(IsSafeRelativePath(good)) << good;
    }
    // The NUL case gives its length explicitly, since a plain literal would end at the NUL and
    // become the good path "a". In "\xc3(" the first byte opens a two-byte UTF-8 sequence that "("
    // cannot complete.
    for (const std::string& bad :
         std::vector<std::string>{"", "/a", "a/", "a//b", ".", "..", "a/../b", "a/./b", "./a",
                                  "a\\b", std::string("a\0b", 3), "\xc3(", "a/.."}) {
        EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
    }
}

// A valid manifest with both kinds of content operation used here, a delete and two folder
// operations. The payload sizes 4, 2 and 1 add up to 7, so it goes with a seven-byte payload text;
// the last three operations carry none.
std::vector<Operation> SampleOperations() {
    std::vector<Operation> ops(6);
    ops[0].kind = OperationKind::kAddFile;
    ops[0].path = "bin/run";
    ops[0].executable = true;
    ops[0].target = {3, HashBytes(Bytes("abc"))};
    ops[0].method = 1;
    ops[0].payload_size = 4;
    ops[1].kind = OperationKind::kReplaceByDelta;
    ops[1].path = "data/x";
    ops[1].source = {10, HashBytes(Bytes("0123456789"))};
    ops[1].target = {5, HashBytes(Bytes("01234"))};
    ops[1].method = 2;
    ops[1].base_path = "data/x";
    ops[1].base = ops[1].source;
    ops[1].payload_size = 2;
    // An add that starts from another file's content: the copy keeps data/x as its base, while its
    // own path expects no earlier file, so the source is reset.
    ops[2] = ops[1];
    ops[2].kind = OperationKind::kAddFile;
    ops[2].path = "copy/x";
    ops[2].source = {};
    ops[2].payload_size = 1;
    ops[3].kind = OperationKind::kDeleteFile;
    ops[3].path = "old";
    ops[3].source = {1, HashBytes(Bytes("o"))};
    ops[4].kind = OperationKind::kMakeFolder;
    ops[4].path = "copy";
    ops[5].kind = OperationKind::kRemoveFolder;
    ops[5].path = "gone";
    return ops;
}

// Payload size and hash are taken from `payloads`, not from the operations, so a text whose length
// differs from the sum of their payload_size gives a file that disagrees with its own manifest.
std::string Encode(const std::vector<Operation>& ops, const std::string& payloads) {
    const auto head = EncodeHead(ops, payloads.size(), HashBytes(Bytes(payloads)));
    return std::string(head.begin(), head.end()) + payloads;
}

TEST(PatchFileTest, WhatIsWrittenReadsBack) {
    const auto ops = SampleOperations();
    const std::string file = Encode(ops, "1234567");
    std::string error;
    const auto patch = ParsePatch(Bytes(file), &error);
    ASSERT_TRUE(patch) << error;
    EXPECT_EQ(patch->payload_size, 7u);
    EXPECT_EQ(patch->payload_start + 7, file.size());
    EXPECT_EQ(patch->payload_hash, HashBytes(Bytes("1234567")));
    ASSERT_EQ(patch->operations.size(), ops.size());
    // Offsets are not set in the input; the parser derives them from the order. Here they are 0, 4
    // and 6, then 7 for the three operations without a payload.
    uint64_t offset = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Operation& got = patch->operations[i];
        EXPECT_EQ(got.kind, ops[i].kind);
        EXPECT_EQ(got.path, ops[i].path);
        EXPECT_EQ(got.executable, ops[i].executable);
        EXPECT_EQ(got.source, ops[i].source);
        EXPECT_EQ(got.target, ops[i].target);
        EXPECT_EQ(got.method, ops[i].method);
        EXPECT_EQ(got.base_path, ops[i].base_path);
        EXPECT_EQ(got.base, ops[i].base);
        EXPECT_EQ(got.payload_offset, offset);
        EXPECT_EQ(got.payload_size, ops[i].payload_size);
        offset += got.payload_size;
    }
}

TEST(PatchFileTest, AnyDamageToHeaderOrManifestIsRefused) {
    const std::string payloads = "1234567";
    const std::string file = Encode(SampleOperations(), payloads);
    const size_t head_size = file.size() - payloads.size();
    std::string error;
    // One bit is flipped in every head byte in turn, the checksum field included. The loop stops
    // before the payloads because ParsePatch does not check their hash.
    for (size_t at = 0; at < head_size; ++at) {
        std::string damaged = file;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(ParsePatch(Bytes(damaged), &error)) << "byte " << at;
    }
    // The cuts run from an empty file through the head and into the payloads, and the extra byte
    // below covers the other direction: the length must match exactly.
    for (size_t size = 0; size < file.size(); size += 3) {
        EXPECT_FALSE(ParsePatch(Bytes(file.substr(0, size)), &error)) << "size " << size;
    }
    EXPECT_FALSE(ParsePatch(Bytes(file + "x"), &error));
}

TEST(PatchFileTest, InconsistentManifestsAreRefused) {
    std::vector<std::pair<std::string, std::vector<Operation>>> cases;
    auto ops = SampleOperations();
    // The delete now names the path that the first operation adds.
    ops[3].path = "bin/run";
    cases.push_back({"a path used twice", ops});
    ops = SampleOperations();
    ops[1].base_path.clear();
    cases.push_back({"a delta without a base", ops});
    ops = SampleOperations();
    ops[2].base_path = "../x";
    cases.push_back({"an unsafe base path", ops});
    ops = SampleOperations();
    ops[0].method = 0;
    cases.push_back({"no method", ops});
    ops = SampleOperations();
    // A delete leaves no file behind that could carry the bit.
    ops[3].executable = true;
    cases.push_back({"an executable delete", ops});
    ops = SampleOperations();
    ops[0].target.size = 4 * 32768 + 1;  // four payload bytes make at most 128 KiB
    cases.push_back({"a target larger than its payload can make", ops});
    for (const auto& [name, operations] : cases) {
        std::string error;
        EXPECT_FALSE(ParsePatch(Bytes(Encode(operations, "1234567")), &error)) << name;
        // A refusal must also give a reason.
        EXPECT_FALSE(error.empty());
    }
    // Six bytes are supplied where the operations claim 4 + 2 + 1 = 7.
    std::string error;
    EXPECT_FALSE(ParsePatch(Bytes(Encode(SampleOperations(), "123456")), &error))
        << "payloads shorter than the manifest says";
    // A file and a folder may trade places.
    ops = SampleOperations();
    ops[4].path = "bin/run";  // a folder made where a file is added
    // Refused because both operations create something at bin/run; trading places needs one side
    // to go away, as in the next case, where a file is added at the path of the removed folder.
    EXPECT_FALSE(ParsePatch(Bytes(Encode(ops, "1234567")), &error));
    ops = SampleOperations();
    ops[0].path = "gone";
    EXPECT_TRUE(ParsePatch(Bytes(Encode(ops, "1234567")), &error)) << error;
    ops = SampleOperations();
    // Exactly 131072 bytes is still accepted, one less than the refused case above, which pins the
    // limit from both sides.
    ops[0].target.size = 4 * 32768;
    EXPECT_TRUE(ParsePatch(Bytes(Encode(ops, "1234567")), &error)) << error;
}

// A solid group of a member with a base, one without, and a reference entry: the entry
// keeps its file's content, the solid method and no payload, and each entry adds its own
// file to the group's reference.
TEST(PatchFileTest, AReferenceEntryReadsBackAsAFileOfTheGroupsReference) {
    constexpr uint8_t kSolid = 5;
    std::vector<Operation> ops(4);
    ops[0].kind = OperationKind::kReplaceByDelta;
    ops[0].path = "a";
    ops[0].source = {10, HashBytes(Bytes("0123456789"))};
    ops[0].target = {5, HashBytes(Bytes("01234"))};
    ops[0].base_path = "a";
    ops[0].base = ops[0].source;
    ops[0].method = kSolid;
    ops[0].payload_size = 4;  // inner method 2, then three bytes of frame
    ops[1].kind = OperationKind::kAddFile;
    ops[1].path = "b";
    ops[1].target = {3, HashBytes(Bytes("abc"))};
    // No payload_size is set: the first member carries the payload for the whole group.
    ops[1].method = kSolid;
    ops[2].kind = OperationKind::kReference;
    ops[2].path = "lib/r";
    ops[2].source = {7, HashBytes(Bytes("kept it"))};
    ops[2].method = kSolid;
    ops[3].kind = OperationKind::kDeleteFile;
    ops[3].path = "old";
    ops[3].source = {1, HashBytes(Bytes("o"))};
    std::string error;
    // The escape ends at "x", which is not a hex digit, so this is four bytes, matching the first
    // member's payload_size.
    const std::string file = Encode(ops, "\x02xyz");
    const auto patch = ParsePatch(Bytes(file), &error);
    ASSERT_TRUE(patch) << error;
    ASSERT_EQ(patch->operations.size(), ops.size());
    const Operation& reference = patch->operations[2];
    EXPECT_EQ(reference.kind, OperationKind::kReference);
    EXPECT_EQ(reference.path, "lib/r");
    EXPECT_EQ(reference.source, ops[2].source);
    EXPECT_EQ(reference.method, kSolid);
    EXPECT_EQ(reference.payload_size, 0u);
    EXPECT_FALSE(reference.has_base());
    EXPECT_EQ(KindName(reference.kind), "reference");

    // One row per operation. A missing piece alone does not tell a member without a base from an
    // operation outside the group, so the rows state both facts.
    const struct {
        bool in_group;
        std::optional<std::pair<std::string, FileContent>> piece;
    } expected[] = {
        {true, std::make_pair("a", ops[0].base)},
        {true, std::nullopt},
        {true, std::make_pair("lib/r", ops[2].source)},
        {false, std::nullopt},
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        const Operation& op = patch->operations[i];
        EXPECT_EQ(InSolidGroup(op), expected[i].in_group);
        const auto piece = ReferencePieceOf(op);
        // An assertion, not an expectation, because the lines below dereference both optionals.
        ASSERT_EQ(piece.has_value(), expected[i].piece.has_value());
        if (piece) {
            EXPECT_EQ(piece->path, expected[i].piece->first);
            EXPECT_EQ(piece->content, expected[i].piece->second);
        }
    }
}

// An in-place rewrite of a 1 MiB file in 64 KiB blocks (16 of them): blocks 3 and 4 are
// written, and read first, so that their old bytes can be kept.
Operation InPlaceOperation() {
    Operation op;
    op.kind = OperationKind::kReplaceByDelta;
    op.path = "data/archive.pak";
    op.source = {1 << 20, HashBytes(Bytes("old"))};
    op.target = {1 << 20, HashBytes(Bytes("new"))};
    op.method = 6;
    // An in-place operation must have its own file as base, with the same path and content.
    op.base_path = op.path;
    op.base = op.source;
    op.payload_size = 9;  // the inner method's byte and a frame of 8 bytes
    // Blocks are 1 << 16 = 65536 bytes. A run is a first block and a count, so {3, 2} means blocks
    // 3 and 4, and each block, not each run, needs a hash.
    op.in_place.block_shift = 16;
    op.in_place.written = {{3, 2}};
    op.in_place.read = {{3, 2}};
    op.in_place.written_hashes = {HashBytes(Bytes("w3")), HashBytes(Bytes("w4"))};
    op.in_place.read_hashes = {HashBytes(Bytes("r3")), HashBytes(Bytes("r4"))};
    return op;
}

// Built from two parts because digits directly after \x02 in one literal would be read as part of
// the escape. The result is 1 + 8 = 9 bytes, the operation's payload_size.
const std::string kInPlacePayload = std::string(1, '\x02') + "12345678";

TEST(InPlaceMapTest, AnInPlaceRewriteReadsBackWithItsBlocks) {
    Operation op = InPlaceOperation();
    // Growing past the old end: the new blocks 16 and 17 are written.
    op.target.size = (1 << 20) + 70000;
    // 70000 bytes are one full block of 65536 and 4464 bytes of a second, hence two blocks and two
    // more hashes.
    op.in_place.written.push_back({16, 2});
    op.in_place.written_hashes.push_back(HashBytes(Bytes("w16")));
    op.in_place.written_hashes.push_back(HashBytes(Bytes("w17")));
    const std::string file = Encode({op}, kInPlacePayload);
    std::string error;
    const auto patch = ParsePatch(Bytes(file), &error);
    ASSERT_TRUE(patch) << error;
    const Operation& got = patch->operations.at(0);
    EXPECT_TRUE(IsInPlace(got));
    EXPECT_EQ(got.in_place, op.in_place);
    EXPECT_EQ(got.base_path, got.path);
    // Ranges are an offset and a size in bytes: blocks 3 and 4 become 196608 and 131072.
    EXPECT_EQ(ReadRanges(got), (std::vector<ByteRange>{{3 << 16, 2 << 16}}));
    // The last block is cut at the new end.
    EXPECT_EQ(WrittenRanges(got), (std::vector<ByteRange>{{3 << 16, 2 << 16}, {16 << 16, 70000}}));
}

// Each case breaks one rule of the valid operation and names a part of the expected message, so a
// refusal for some other reason fails the test. Hash lists are resized along with the runs, so
// that a wrong count is not what gets reported.
TEST(InPlaceMapTest, MalformedMapsAreRefusedBeforeAnythingIsLookedAt) {
    struct Case {
        const char* name;
        void (*change)(Operation&);
        const char* error;
    };
    // For the one-line cases: a target of 15 blocks drops old block 15 unread, and one byte beyond
    // 16 blocks needs a block 16 that no run writes.
    const Case cases[] = {
        {"overlapping runs",
         [](Operation& op) {
             // Both runs contain block 4.
             op.in_place.written = {{3, 2}, {4, 1}};
             op.in_place.written_hashes.resize(3);
         },
         "overlap or lie outside"},
        {"runs out of order",
         [](Operation& op) {
             op.in_place.read = {{4, 1}, {3, 1}};
         },
         "overlap or lie outside"},
        {"a written block past the new end",
         [](Operation& op) {
             // The new file has blocks 0 to 15, so the second block of this run, 16, does not
             // exist.
             op.in_place.written = {{15, 2}};
             op.in_place.read = {{15, 1}};
             op.in_place.read_hashes.resize(1);
         },
         "overlap or lie outside"},
        {"a read block past the old end",
         [](Operation& op) {
             op.in_place.read = {{3, 2}, {16, 1}};
             op.in_place.read_hashes.resize(3);
         },
         "overlap or lie outside"},
        {"an empty run",
         [](Operation& op) {
             op.in_place.read = {{3, 2}, {8, 0}};
         },
         "overlap or lie outside"},
        {"fewer hashes than blocks", [](Operation& op) { op.in_place.written_hashes.resize(1); },
         "malformed"},
        {"an overwritten block not read",
         [](Operation& op) {
             // Block 4 is still written, but its old bytes are no longer read.
             op.in_place.read = {{3, 1}};
             op.in_place.read_hashes.resize(1);
         },
         "overwrites old bytes it does not read"},
        {"a cut-off tail not read", [](Operation& op) { op.target.size = 15 << 16; },
         "cuts off old bytes it does not read"},
        {"growth not written", [](Operation& op) { op.target.size = (16 << 16) + 1; },
         "does not write every new byte"},
        {"a block size out of range", [](Operation& op) { op.in_place.block_shift = 11; },
         "block size"},
        {"an in-place add",
         [](Operation& op) {
             op.kind = OperationKind::kAddFile;
             op.source = {};
             op.base_path = "other";
         },
         "does not start from its own file"},
        {"content the payload cannot make",
         [](Operation& op) {
             // The runs themselves are valid here, but nine payload bytes would have to make the
             // full 1 MiB.
             op.in_place.written = {{0, 16}};
             op.in_place.read = {{0, 16}};
             op.in_place.written_hashes.resize(16);
             op.in_place.read_hashes.resize(16);
         },
         "cannot make"},
    };
    for (const Case& c : cases) {
        Operation op = InPlaceOperation();
        c.change(op);
        const std::string file = Encode({op}, kInPlacePayload);
        std::string error;
        EXPECT_FALSE(ParsePatch(Bytes(file), &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

}  // namespace
}  // namespace lumvex::format
