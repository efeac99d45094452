// Names outside ASCII through the real lumvex-pack: trees, a patch file and an
// installation named in Chinese, given on the command line as a user types them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::ProgramPath;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempDir;
using testing::WriteFile;
using text::PathFromUtf8;
using text::Utf8Of;

TEST(UnicodePathsTest, APatchMadeFromChineseTreesAppliesToAnInstallationInAChineseFolder) {
    const TempDir dir;
    const fs::path old_tree = dir.path() / PathFromUtf8("舊版");
    const fs::path new_tree = dir.path() / PathFromUtf8("新版");
    const fs::path install = dir.path() / PathFromUtf8("中文安裝");
    const fs::path patch = dir.path() / PathFromUtf8("補丁 1.0.1.lvp");
    const fs::path changed = PathFromUtf8("資料/檔案.txt");
    const fs::path added = PathFromUtf8("新檔.txt");
    WriteFile(old_tree / "KVO.exe", "game");
    WriteFile(old_tree / changed, "the old text, long enough to be worth a delta");
    WriteFile(new_tree / "KVO.exe", "game");
    WriteFile(new_tree / changed, "the new text, long enough to be worth a delta");
    WriteFile(new_tree / added, "added");
    fs::copy(old_tree, install, fs::copy_options::recursive);

    const std::string program = Utf8Of(ProgramPath("lumvex-pack"));
    const ProcessResult made =
        RunProcess({program, "make", Utf8Of(old_tree), Utf8Of(new_tree), Utf8Of(patch)});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_NE(made.out.find(Utf8Of(patch)), std::string::npos) << made.out;

    const ProcessResult applied = RunProcess({program, "apply", Utf8Of(patch), Utf8Of(install)});
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_NE(applied.out.find(Utf8Of(patch)), std::string::npos) << applied.out;
    EXPECT_EQ(ReadFile(install / changed), "the new text, long enough to be worth a delta");
    EXPECT_EQ(ReadFile(install / added), "added");
    EXPECT_EQ(ReadFile(install / "KVO.exe"), "game");
}

}  // namespace
}  // namespace lumvex
