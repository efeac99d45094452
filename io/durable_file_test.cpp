// Durable replacement on real files: what it replaces, what it leaves alone, and what a
// failure at each system call leaves.
#include "io/durable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/links.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
namespace seam = testing::seam;
using testing::FailEvery;
using testing::MakeSymbolicLink;
using testing::ReadFile;
using testing::SeamWrapper;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

Mode ModeOf(const fs::path& path) {
    const std::optional<FileInfo> info = StatAt(kCurrentFolder, path.string().c_str());
    EXPECT_TRUE(info) << path;
    return info ? info->mode : 0;
}

// The mode ModeOf gives for a file made with `mode`: Windows keeps only whether the owner
// may write (io.h's FileInfo::mode).
Mode AsReported(Mode mode) {
#ifdef _WIN32
    return (mode & kOwnerWrite) != 0 ? 0666 : 0444;
#else
    return mode;
#endif
}

TEST(DurableFileTest, ReplacesTheEntryItselfNeverWhatItLinksTo) {
    TempDir dir;
    WriteFile(dir / "outside", "outside");
    fs::permissions(dir / "outside", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(dir / "in");
    std::vector<std::string> names = {"hard"};
    if (MakeSymbolicLink(dir / "outside", dir / "in" / "symbolic")) {
        names.push_back("symbolic");
    } else {
        RecordProperty("left_out", "the symbolic link: this system makes none");
    }
    fs::create_hard_link(dir / "outside", dir / "in" / "hard");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path entry = dir / "in" / name;
        ASSERT_TRUE(ReplaceFileDurably(entry.string(), "new"));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        EXPECT_EQ(ReadFile(entry), "new");
        // The symbolic link's target lends no mode; the hard link's inode does (it is the
        // old entry's own), with owner write.
        EXPECT_EQ(ModeOf(entry), AsReported(name == "hard" ? 0640 : 0644));
    }
    EXPECT_EQ(ReadFile(dir / "outside"), "outside");
    EXPECT_EQ(ModeOf(dir / "outside"), AsReported(0440));
    EXPECT_EQ(fs::hard_link_count(dir / "outside"), 1u);

    // An explicit mode wins.
    WriteFile(dir / "in" / "plain", "old");
    ReplaceOptions options;
    options.mode = 0604;
    ASSERT_TRUE(ReplaceFileDurably((dir / "in" / "plain").string(), "newer", options));
    EXPECT_EQ(ModeOf(dir / "in" / "plain"), AsReported(0604));
}

TEST(DurableFileTest, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    const fs::path file = dir / "file";
    const struct {
        std::string_view call;
        int error;
    } cases[] = {
        {seam::kCreate, ENOSPC}, {seam::kWrite, ENOSPC}, {seam::kChangeMode, EPERM},
        {seam::kFlush, EIO},     {seam::kRename, EXDEV},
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
    // A link of a leftover's name (where links can be made) goes, what it points to stays.
    MakeSymbolicLink(dir / "outside", dir / "in" / ".file.tmp-zz99ZZ");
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

// io's paths are UTF-8 on every platform: a target in a folder named in Chinese is
// replaced beside itself, and its leftovers there are found.
TEST(DurableFileTest, ATargetInAFolderNamedOutsideAsciiIsReplacedBesideItself) {
    TempDir dir;
    const fs::path folder = dir / fs::path(u8"中文資料");
    WriteFile(folder / "file", "old");
    WriteFile(folder / ".file.tmp-Ab12Cd", "left by a kill");
    const std::string target = dir.path().string() + "/中文資料/file";
    ASSERT_TRUE(RemoveReplaceLeftovers(target));
    ASSERT_TRUE(ReplaceFileDurably(target, "new"));
    EXPECT_EQ(SnapshotTree(dir.path()),
              (std::map<std::string, std::string>{{"中文資料/", ""}, {"中文資料/file", "new"}}));
}

}  // namespace
}  // namespace lumvex::io
