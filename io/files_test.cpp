// The portable calls of io.h and syscalls.h on real files: what a file is, how the open
// flags open it, reading at an offset, locks, nameless files, the hidden mark, removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "io/io.h"
#include "io/syscalls.h"
#include "testsupport/seam.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SeamWrapper;
using testing::TempDir;
using testing::WriteFile;

// A folder holding one entry of every kind, and a second name for the file.
struct Entries {
    TempDir dir;
    Entries() {
        WriteFile(dir / "file", "content");
        fs::permissions(dir / "file", fs::perms(0640));
        fs::create_hard_link(dir / "file", dir / "second");
        fs::create_directory(dir / "folder");
        fs::create_symlink("file", dir / "link");
        EXPECT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    }
};

TEST(StatTest, TellsEveryKindWithoutFollowingALink) {
    Entries entries;
    const auto folder = Root::Open(entries.dir.path().string());
    ASSERT_TRUE(folder);
    const struct {
        const char* name;
        FileKind kind;
        uint64_t links;
    } cases[] = {{"file", FileKind::kFile, 2},
                 {"folder", FileKind::kFolder, 2},
                 {"link", FileKind::kLink, 1},
                 {"fifo", FileKind::kFifo, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto at = StatAt(folder->fd(), c.name);
        ASSERT_TRUE(at);
        EXPECT_EQ(at->kind, c.kind);
        EXPECT_EQ(at->links, c.links);
        const UniqueFd fd = OpenAt(folder->fd(), c.name, kOpenLocate);
        ASSERT_TRUE(fd.valid());
        const auto by_fd = Stat(fd.get());
        ASSERT_TRUE(by_fd);
        EXPECT_EQ(by_fd->kind, c.kind);
        EXPECT_EQ(by_fd->identity, at->identity);
    }
    const auto file = StatAt(kCurrentFolder, (entries.dir / "file").c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mode, 0640u);
    EXPECT_EQ(file->size(), 7u);
    errno = 0;
    EXPECT_FALSE(StatAt(folder->fd(), "missing"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(OpenTest, OpensWhatTheFlagsAskAndFollowsTheLastLinkOnlyWhenTold) {
    Entries entries;
    const struct {
        const char* name;
        OpenFlags flags;
        int error;  // 0: opens
    } cases[] = {
        {"file", kOpenRead, 0},
        {"file", kOpenRead | kOpenWrite, 0},
        {"fifo", kOpenRead, 0},  // without blocking for a writer
        {"folder", kOpenRead | kOpenFolder, 0},
        {"link", kOpenLocate, 0},
        {"link", kOpenRead, ELOOP},
        {"link", kOpenRead | kOpenFollowLink, 0},
        {"file", kOpenRead | kOpenFolder, ENOTDIR},
        {"file", kOpenWrite | kOpenCreateNew, EEXIST},
        {"missing", kOpenRead, ENOENT},
        {"made", kOpenWrite | kOpenCreateNew, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.flags));
        errno = 0;
        const UniqueFd fd = Open((entries.dir / c.name).string(), c.flags);
        EXPECT_EQ(fd.valid(), c.error == 0);
        EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(StatAt(kCurrentFolder, (entries.dir / "made").c_str())->mode, 0600u);
    // A path a user named reaches the file through a link; a tree's own entries do not.
    const std::string link = (entries.dir / "link").string();
    EXPECT_TRUE(OpenReadable(link));
    errno = 0;
    EXPECT_FALSE(OpenReadable(link, LastLink::kRefuse));
    EXPECT_EQ(errno, ELOOP);
    const auto root = Root::Open(entries.dir.path().string());
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->OpenBeneath("link", kOpenRead | kOpenFollowLink).valid());
    errno = 0;
    EXPECT_EQ(OpenatCreating(kCurrentFolder, (entries.dir / "other").c_str(), kOpenWrite, 0600),
              -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(ReadAtTest, ReadsAtAnOffsetAndSeekToMovesTheWrites) {
    TempDir dir;
    WriteFile(dir / "f", "hello world");
    UniqueFd fd = Open((dir / "f").string(), kOpenRead | kOpenWrite);
    ASSERT_TRUE(fd.valid());
    char buffer[16] = {};
    EXPECT_EQ(ReadAt(fd.get(), buffer, 5, 6), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(ReadAt(fd.get(), buffer, sizeof buffer, 11), 0);
    ASSERT_EQ(SeekTo(fd.get(), 6), 0);
    ASSERT_EQ(WriteAll(fd.get(), "W", 1), 0);
    EXPECT_EQ(fd.Close(), 0);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(ReadFile(dir / "f"), "hello World");
}

TEST(TryLockExclusiveTest, OneOpenFileHoldsTheLockUntilItCloses) {
    TempDir dir;
    WriteFile(dir / "lock", "");
    UniqueFd first = Open((dir / "lock").string(), kOpenRead);
    UniqueFd second = Open((dir / "lock").string(), kOpenRead);
    ASSERT_EQ(TryLockExclusive(first.get()), 0);
    errno = 0;
    EXPECT_EQ(TryLockExclusive(second.get()), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // A duplicate shares the open file, and with it the lock.
    EXPECT_EQ(TryLockExclusive(Duplicate(first.get()).get()), 0);
    first.Reset();
    EXPECT_EQ(TryLockExclusive(second.get()), 0);
}

TEST(OpenUnnamedTemporaryTest, MakesAFileThatNoNameLeadsTo) {
    TempDir dir;
    const UniqueFd fd = OpenUnnamedTemporary(dir.path().string());
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(WriteAll(fd.get(), "spilled", 7), 0);
    char buffer[7] = {};
    EXPECT_EQ(ReadAt(fd.get(), buffer, sizeof buffer, 0), 7);
    EXPECT_EQ(std::string(buffer, 7), "spilled");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    errno = 0;
    EXPECT_FALSE(OpenUnnamedTemporary((dir / "missing").string()).valid());
    EXPECT_EQ(errno, ENOENT);
}

// The hidden mark is the attribute Wine and Samba read, set and taken away through the
// table's own entries.
TEST(MarkHiddenTest, SetsAndRemovesTheDosAttributeThroughTheTable) {
    TempDir dir;
    WriteFile(dir / "f", "x");
    const UniqueFd fd = Open((dir / "f").string(), kOpenRead);
    const SeamWrapper seam;
    if (MarkHidden(fd.get(), true) != 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
        GTEST_SKIP() << "no user extended attributes on this file system";
    }
    char value[8] = {};
    EXPECT_EQ(fgetxattr(fd.get(), "user.DOSATTRIB", value, sizeof value), 3);
    EXPECT_EQ(std::string(value, 3), "0x2");
    EXPECT_EQ(MarkHidden(fd.get(), false), 0);
    EXPECT_EQ(fgetxattr(fd.get(), "user.DOSATTRIB", value, sizeof value), -1);
    EXPECT_EQ(seam.Count("fsetxattr"), 1);
    EXPECT_EQ(seam.Count("fremovexattr"), 1);
}

TEST(UnlinkatTest, RemovesAFolderOnlyWhenAskedTo) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    WriteFile(dir / "file", "x");
    const auto folder = Root::Open(dir.path().string());
    ASSERT_TRUE(folder);
    errno = 0;
    EXPECT_EQ(Unlinkat(folder->fd(), "sub", false), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(Unlinkat(folder->fd(), "file", true), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(Unlinkat(folder->fd(), "sub", true), 0);
    EXPECT_EQ(Unlinkat(folder->fd(), "file", false), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace lumvex::io
