// The refusal of paths Windows cannot hold as one file of their own, checked against real
// installation folders on every platform (the apply asks for it on Windows only).
#include "engine/apply/windows_names_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "io/io.h"
#include "testsupport/patch_builder.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex::apply {
namespace {

using testing::HandMadeOp;
using testing::TempDir;
using testing::WriteFile;

format::Patch PatchOf(const std::vector<HandMadeOp>& ops) {
    format::Patch patch;
    for (const HandMadeOp& op : ops) {
        patch.operations.push_back(op.op);
    }
    return patch;
}

TEST(WindowsNamesCheckTest, RefusesWhatWindowsCannotHoldAndNamesThePath) {
    const struct {
        const char* name;
        std::vector<HandMadeOp> ops;
        const char* notice;  // empty: no refusal
    } cases[] = {
        {"a device name added",
         {testing::AddFile("data/con.txt", "x")},
         "data/con.txt: Windows cannot hold this name: a Windows device name"},
        {"a folder made with a device name",
         {testing::MakeFolder("Aux")},
         "Aux: Windows cannot hold this name: a Windows device name"},
        {"a file added beneath a folder with a device name",
         {testing::MakeFolder("lpt1"), testing::AddFile("lpt1/a.txt", "x")},
         "lpt1: Windows cannot hold this name: a Windows device name"},
        {"a replaced file with a trailing dot",
         {testing::ReplaceFull("readme.", "old", "new")},
         "readme.: Windows cannot hold this name: ends with a dot"},
        {"a ':' name added",
         {testing::AddFile("a:b.txt", "x")},
         "a:b.txt: Windows cannot hold this name: holds ':'"},
        {"a device name only deleted", {testing::DeleteFile("nul", "old")}, ""},
        {"two paths of the patch differing only by case",
         {testing::AddFile("Data.txt", "a"), testing::AddFile("data.TXT", "b")},
         "data.TXT: differs from Data.txt, which the patch also writes, only by letter case, "
         "which Windows sees as one name"},
        {"an added file and a replaced one differing only by case",
         {testing::ReplaceFull("keep.txt", "keep", "kept"), testing::AddFile("KEEP.txt", "b")},
         "KEEP.txt: differs from keep.txt, which the patch also writes, only by letter case, "
         "which Windows sees as one name"},
        {"an added file beside an installed one differing only by case",
         {testing::AddFile("sub/file.BIN", "new")},
         "sub/file.BIN: differs from sub/File.bin in the installation only by letter case, "
         "which Windows sees as one name"},
        {"a folder made beside an installed one differing only by case",
         {testing::MakeFolder("SUB")},
         "SUB: differs from sub in the installation only by letter case, which Windows sees "
         "as one name"},
        {"a rename by case: the old name is deleted",
         {testing::DeleteFile("sub/File.bin", "installed"),
          testing::AddFile("sub/file.bin", "new")},
         ""},
        {"a file added in a folder the installation does not have",
         {testing::MakeFolder("new"), testing::AddFile("new/File.bin", "x")},
         ""},
    };
    TempDir dir;
    WriteFile(dir / "keep.txt", "keep");
    WriteFile(dir / "sub/File.bin", "installed");
    const auto root = io::Root::Open(text::Utf8Of(dir.path()));
    ASSERT_TRUE(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Halt> halt = CheckWindowsNames(PatchOf(c.ops), *root);
        if (std::string(c.notice).empty()) {
            EXPECT_FALSE(halt) << halt->notice->text;
            continue;
        }
        ASSERT_TRUE(halt);
        EXPECT_EQ(halt->outcome, Outcome::kInstallationMismatch);
        ASSERT_TRUE(halt->notice);
        EXPECT_EQ(halt->notice->kind, NoticeKind::kInstallation);
        EXPECT_EQ(halt->notice->text, c.notice);
    }
}

// Where a folder an added file goes into cannot be listed, the check cannot tell whether
// the name clashes there, and refuses with the reason rather than let the apply go on.
// Here the folder's name is 128 letters of two bytes: 256 bytes, more than Linux takes
// in a name (ENAMETOOLONG), and well within what Windows takes.
TEST(WindowsNamesCheckTest, AFolderThatCannotBeListedIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes a name of 128 letters; its open fails only as absent";
#else
    TempDir dir;
    const auto root = io::Root::Open(text::Utf8Of(dir.path()));
    ASSERT_TRUE(root);
    std::string folder;
    for (int i = 0; i < 128; ++i) {
        folder += "\xc3\xa9";  // U+00E9
    }
    const std::optional<Halt> halt =
        CheckWindowsNames(PatchOf({testing::AddFile(folder + "/b.txt", "b")}), *root);
    ASSERT_TRUE(halt);
    ASSERT_TRUE(halt->notice);
    EXPECT_EQ(halt->notice->text, io::CannotText(folder, "be listed", ENAMETOOLONG));
#endif
}

}  // namespace
}  // namespace lumvex::apply
