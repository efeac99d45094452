// Durable replacement on real files: what it replaces, what it leaves alone, and what a
// failure at each system call leaves.
#include "io/durable_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "io/io.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

mode_t ModeOf(const fs::path& path) {
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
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

int FailWithNoSpace(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}
int FailChmod(int, mode_t) {
    errno = EPERM;
    return -1;
}
int FailFsync(int) {
    errno = EIO;
    return -1;
}
int FailRename(int, const char*, int, const char*) {
    errno = EXDEV;
    return -1;
}

TEST(DurableFileTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir / "file";
    struct Case {
        const char* name;
        void (*spoil)(FileSystemCalls&);
        int error;
    };
    const Case cases[] = {
        {"write", [](FileSystemCalls& c) { c.write_all = FailWithNoSpace; }, ENOSPC},
        {"mode", [](FileSystemCalls& c) { c.fchmod = FailChmod; }, EPERM},
        {"flush", [](FileSystemCalls& c) { c.fsync = FailFsync; }, EIO},
        {"rename", [](FileSystemCalls& c) { c.renameat = FailRename; }, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "old");
        const auto before = SnapshotTree(dir.path());
        FileSystemCalls calls = SystemCalls();
        c.spoil(calls);
        const FileSystemCalls previous = SetFileSystemCallsForTesting(calls);
        const bool replaced = ReplaceFileDurably(file.string(), "new");
        const int error = errno;
        SetFileSystemCallsForTesting(previous);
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
    // Not of this target, not of mkostemp's making, or a folder: all stay.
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
