// Choosing reference entries on real files: which unchanged old files the new content is
// taken from, within the room given, leaving out what the reference already holds.
#include "engine/make/reference_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace lumvex::make {
namespace {

using testing::RandomBytes;
using testing::TempDir;
using testing::WriteFile;

// A view, not a copy: the string must outlive every use of the span.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(ChooseReferences, TakesTheFilesTheContentIsMadeOfMostFirstWithinTheRoom) {
    TempDir dir;
    // At about one anchor in 128 bytes, 16 KiB holds about 128, so even the quarter taken from
    // c.bin, about 32, is far above the least of 4 matches.
    constexpr size_t kSize = 16 << 10;
    // The content holds all of a.bin, half of b.bin and a quarter of c.bin; d.bin is not
    // in it at all.
    const char* const names[] = {"a.bin", "b.bin", "c.bin", "d.bin"};
    std::vector<std::string> files;
    std::vector<format::Operation> unchanged;
    for (unsigned i = 0; i < std::size(names); ++i) {
        // A different second argument for each file keeps their bytes, and so their anchors,
        // apart.
        files.push_back(RandomBytes(kSize, 40 + i));
        WriteFile(dir / names[i], files.back());
        format::Operation op;
        op.kind = format::OperationKind::kReference;
        op.path = names[i];
        // The size is checked against the limits before a file is opened. The hash stays unset, as
        // the choice does not read it.
        op.source.size = kSize;
        unchanged.push_back(op);
    }
    // The pieces lie in the order c, a, b, so taking a.bin first must come from its match count,
    // not its place in the content.
    const std::string content =
        files[2].substr(0, kSize / 4) + files[0] + "joint" + files[1].substr(kSize / 2);
    // Taking a and b from 2 * kSize + 1 leaves 1 byte, too little for c. From 2 * kSize - 1,
    // taking a leaves one byte less than b needs.
    const struct {
        const char* name;
        std::string reference;
        ReferenceLimits limits;
        std::vector<size_t> chosen;
    } cases[] = {
        {"room for every file", "", {kSize, 4 * kSize}, {0, 1, 2}},
        {"room for two: the two the content holds most of", "", {kSize, 2 * kSize + 1}, {0, 1}},
        {"room for one", "", {kSize, 2 * kSize - 1}, {0}},
        {"what the reference already holds is not wanted again",
         files[0],
         {kSize, 4 * kSize},
         {1, 2}},
        {"files above the largest size are never taken", "", {kSize - 1, 4 * kSize}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> chosen;
        std::string error;
        // Stops the test on failure, since the chosen list would then say nothing.
        ASSERT_TRUE(ChooseReferences(Bytes(c.reference), Bytes(content), unchanged, dir.path(),
                                     c.limits, 2, &chosen, &error))
            << error;
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST(ChooseReferences, AFileThatCannotBeReadNamesItsPath) {
    TempDir dir;
    format::Operation op;
    op.kind = format::OperationKind::kReference;
    op.path = "gone.bin";
    // Within both limits, or the file would be skipped unopened and the call would succeed.
    op.source.size = 1000;
    // Long enough for about 60 anchors; with fewer than 4 wanted, the call returns true before
    // reading any file.
    const std::string content = RandomBytes(8000, 1);
    std::vector<size_t> chosen;
    std::string error;
    EXPECT_FALSE(ChooseReferences({}, Bytes(content), {op}, dir.path(), {1 << 20, 1 << 20}, 1,
                                  &chosen, &error));
    EXPECT_NE(error.find("gone.bin"), std::string::npos) << error;
}

}  // namespace
}  // namespace lumvex::make
