// Hashing an open file as inspection does: read in pieces, each counted, the whole
// hashed as one, and a file that ends early told apart from one that hashes differently.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/apply/inspect.h"
#include "engine/format/hash.h"
#include "io/io.h"
#include "testsupport/testsupport.h"

namespace lumvex::apply {
namespace {

using testing::TempDir;

std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
    }
    return text;
}

TEST(HashOpenFileTest, HashesTheFileInCountedPieces) {
    struct Case {
        const char* name;
        size_t size;
    };
    const Case cases[] = {
        {"empty", 0},
        {"one byte", 1},
        {"just under a piece", (1 << 20) - 1},
        {"two and a half pieces", (5 << 20) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string content = Pattern(c.size);
        testing::WriteFile(dir / "f", content);
        io::UniqueFd fd = io::Open((dir / "f").string(), io::kOpenRead);
        ASSERT_TRUE(fd.valid());
        uint64_t counted = 0;
        int calls = 0;
        format::Hash128 hash;
        int error = 0;
        ASSERT_EQ(HashOpenFile(
                      fd.get(), c.size,
                      [&](uint64_t units) {
                          counted += units;
                          ++calls;
                          return true;
                      },
                      &hash, &error),
                  HashStatus::kOk);
        EXPECT_EQ(hash, format::HashBytes(
                            {reinterpret_cast<const uint8_t*>(content.data()), content.size()}));
        EXPECT_EQ(counted, c.size);
        EXPECT_EQ(calls > 0, c.size > 0);
    }
}

TEST(HashOpenFileTest, StopsWhenCancelledOrWhenTheFileEndsEarly) {
    TempDir dir;
    testing::WriteFile(dir / "f", Pattern(3 << 20));
    io::UniqueFd fd = io::Open((dir / "f").string(), io::kOpenRead);
    ASSERT_TRUE(fd.valid());
    format::Hash128 hash;
    int error = 0;
    int calls = 0;
    EXPECT_EQ(HashOpenFile(
                  fd.get(), 3 << 20, [&](uint64_t) { return ++calls < 2; }, &hash, &error),
              HashStatus::kCancelled);
    EXPECT_EQ(calls, 2);
    // The file holds less than the size it was seen with: it changed while it was read.
    EXPECT_EQ(HashOpenFile(
                  fd.get(), (3 << 20) + 1, [](uint64_t) { return true; }, &hash, &error),
              HashStatus::kUnreadable);
    EXPECT_EQ(error, io::kChangedWhileRead);
}

}  // namespace
}  // namespace lumvex::apply
