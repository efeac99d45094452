/*
 * Checks path resolution under a root directory and file mappings against real files in temporary
 * directories. The table of paths runs twice, with the component walk off and then on, so both
 * settings must give the same errno for the same path. That switch outlives the root object, which
 * is why it is turned off again after the loop.
 */
#include "engine/io/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(RootTest, ResolvesBeneathTheRootWithoutFollowingLinks) {
    TempDir dir;
    const fs::path root_path = dir / "root";
    WriteFile(root_path / "a" / "file", "x");
    WriteFile(dir / "outside" / "file", "o");
    fs::create_symlink(dir / "outside", root_path / "out");
    fs::create_symlink("a", root_path / "inner");
    fs::create_symlink("file", root_path / "a" / "leaf");
    const struct {
        const char* path;
        int error;  // 0: opens
    } cases[] = {
        {"a/file", 0},       {"a", 0},
        {"missing", ENOENT}, {"a/file/below", ENOTDIR},
        {"out/file", ELOOP}, {"inner/file", ELOOP},  // even a link that stays inside
        {"a/leaf", ELOOP},
    };
    for (bool walk : {false, true}) {
        UseComponentWalkForTesting(walk);
        auto root = Root::Open(root_path.string());
        ASSERT_TRUE(root);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (walk ? " (component walk)" : ""));
            // Cleared so that a value left by an earlier case cannot satisfy the errno check.
            errno = 0;
            const UniqueFd fd = root->OpenBeneath(c.path, O_RDONLY | O_NOFOLLOW);
            EXPECT_EQ(fd.valid(), c.error == 0);
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error);
            }
        }
        std::string leaf;
        EXPECT_TRUE(root->OpenParent("a/file", &leaf).valid());
        EXPECT_EQ(leaf, "file");
        // The leaf need not exist: "top" was never created, and its parent is the root itself.
        EXPECT_TRUE(root->OpenParent("top", &leaf).valid());
        EXPECT_EQ(leaf, "top");
        EXPECT_FALSE(root->OpenParent("out/x", &leaf).valid());
    }
    UseComponentWalkForTesting(false);
    EXPECT_FALSE(Root::Open((root_path / "a" / "file").string()));
}

TEST(MappingTest, MapsFilesForReadingAndWriting) {
    TempDir dir;
    WriteFile(dir / "f", "hello");
    WriteFile(dir / "empty", "");
    UniqueFd fd(open((dir / "f").c_str(), O_RDWR));
    auto mapping = Mapping::ForWriting(fd.get(), 5);
    ASSERT_TRUE(mapping);
    // Changes one byte of five; the file must read "Jello" once the mapping is replaced by an
    // empty one.
    mapping->writable()[0] = 'J';
    *mapping = Mapping();
    EXPECT_EQ(testing::ReadFile(dir / "f"), "Jello");
    UniqueFd empty(open((dir / "empty").c_str(), O_RDONLY));
    // mmap rejects a length of 0, so an empty file needs its own case.
    auto empty_mapping = Mapping::ForReading(empty.get(), 0);
    ASSERT_TRUE(empty_mapping);
    EXPECT_TRUE(empty_mapping->bytes().empty());
}

}  // namespace
}  // namespace lumvex::io
