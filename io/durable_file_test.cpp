// Durable replacement on real files: what it replaces, what it leaves alone, and what a
// failure at each system call leaves.
#include "io/durable_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport/seam.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
using testing::FailEvery;
using testing::ReadFile;
using testing::SeamWrapper;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

Mode ModeOf(const fs::path& path) {
    const std::optional<FileInfo> info = StatAt(kCurrentFolder, path.c_str());
    EXPECT_TRUE(info) << path;
    return info ? info->mode : 0;
}

TEST(DurableFileTest, ReplacesTheEntryItselfNeverWhatItLinksTo) {
    TempDir dir;
    WriteFile(dir / "outside", "outside");
    ASSERT_EQ(chmod((dir / "outside").c_str(), 0440), 0);
    fs::create_directory(dir / "in");
    fs::create_symlink(dir / "outside", dir / "in" / "symbolic");
    fs::create_hard_link(dir / "outside", dir / "in" / "hard");
    for (const char* name : {"symbolic", "hard"}) {
        SCOPED_TRACE(name);
        const fs::path entry = dir / "in" / name;
        ASSERT_TRUE(ReplaceFileDurably(entry.string(), "new"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        EXPECT_EQ(ReadFile(entry), "new");
        // The symbolic link's target lends no mode; the hard link's inode does (it is the
        // old entry's own), with owner write.
        EXPECT_EQ(ModeOf(entry), std::string(name) == "hard" ? 0640u : 0644u);
    }
    EXPECT_EQ(ReadFile(dir / "outside"), "outside");
    EXPECT_EQ(ModeOf(dir / "outside"), 0440u);
    EXPECT_EQ(fs::hard_link_count(dir / "outside"), 1u);

    // An explicit mode wins.
    WriteFile(dir / "in" / "plain", "old");
    ReplaceOptions options;
    options.mode = 0604;
    ASSERT_TRUE(ReplaceFileDurably((dir / "in" / "plain").string(), "newer", options));
    EXPECT_EQ(ModeOf(dir / "in" / "plain"), 0604u);
}

TEST(DurableFileTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir / "file";
    const struct {
        const char* call;
        int error;
    } cases[] = {
        {"openat", ENOSPC}, {"write", ENOSPC},   {"fchmod", EPERM},
        {"fsync", EIO},     {"renameat", EXDEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        WriteFile(file, "old");
        const auto before = SnapshotTree(dir.path());
        bool replaced = false;
        int error = 0;
        {
            const SeamWrapper seam(FailEvery(c.call, c.error));
            replaced = ReplaceFileDurably(file.string(), "new");
            error = errno;
        }
        EXPECT_FALSE(replaced);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(SnapshotTree(dir.path()), before);
    }
    ReplaceOptions refuse;
    refuse.prepare = [](int) { return false; };
    EXPECT_FALSE(ReplaceFileDurably(file.string(), "new", refuse));
    EXPECT_EQ(SnapshotTree(dir.path()), (std::map<std::string, std::string>{{"file", "old"}}));
}

TEST(DurableFileTest, RemovesOnlyTheLeftoversOfItsOwnTarget) {
    TempDir dir;
    WriteFile(dir / "outside", "outside");
    WriteFile(dir / "in" / ".file.tmp-Ab12Cd", "left by a kill");
    fs::create_symlink(dir / "outside", dir / "in" / ".file.tmp-zz99ZZ");
    // Not of this target, not of MakeTemporaryFile's making, or a folder: all stay.
    for (const char* name : {".other.tmp-Ab12Cd", "file.tmp-Ab12Cd", ".file.tmp-Ab12C",
                             ".file.tmp-Ab12Cd7", ".file.tmp-Ab-2Cd"}) {
        WriteFile(dir / "in" / name, "keep");
    }
    fs::create_directory(dir / "in" / ".file.tmp-Folder");
    ASSERT_TRUE(RemoveReplaceLeftovers((dir / "in" / "file").string()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "in" / ".file.tmp-Ab12Cd")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "in" / ".file.tmp-zz99ZZ")));
    EXPECT_EQ(SnapshotTree(dir / "in").size(), 6u);
    EXPECT_EQ(ReadFile(dir / "outside"), "outside");
}

}  // namespace
}  // namespace lumvex::io
