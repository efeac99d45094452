// Names outside ASCII through the real lumvex-pack: trees, a patch file and an
// installation named in Chinese, given on the command line as a user types them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"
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

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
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

// The release tools over trees in a folder named in Chinese: a package made from them,
// checked against them, and the chain it plans for an installation whose version file
// lies beside the package.
TEST(UnicodePathsTest, APackageOfChineseTreesIsMadeCheckedAndPlanned) {
    const TempDir dir;
    const fs::path root = dir.path() / PathFromUtf8("發行 版本");
    const fs::path package = root / PathFromUtf8("補丁包");
    const fs::path changed = PathFromUtf8("資料/檔案.txt");
    const std::string versions[] = {"1.0.0", "1.0.1", "1.0.2"};
    std::vector<std::string> trees;
    for (const std::string& version : versions) {
        const fs::path tree = root / PathFromUtf8("樹 " + version);
        WriteFile(tree / "KVO.exe", "game");
        WriteFile(tree / changed, "the text of version " + version + ", long enough for a delta");
        WriteFile(tree / PathFromUtf8("新檔 " + version + ".txt"), version);
        trees.push_back(version + "=" + Utf8Of(tree));
    }

    const std::string program = Utf8Of(ProgramPath("lumvex-pack"));
    std::vector<std::string> args = {program, "package", Utf8Of(package)};
    args.insert(args.end(), trees.begin(), trees.end());
    args.insert(args.end(), {"--level", "3"});
    const ProcessResult packaged = RunProcess(args);
    ASSERT_EQ(packaged.exit_code, 0) << packaged.err;
    EXPECT_TRUE(Contains(packaged.out, Utf8Of(package) + ": PatchVerList.XML with 2 patches"))
        << packaged.out;
    EXPECT_TRUE(fs::is_regular_file(package / "client_1.0.2.lvp"));

    args = {program, "check-package", Utf8Of(package)};
    args.insert(args.end(), trees.begin(), trees.end());
    const ProcessResult checked = RunProcess(args);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_TRUE(Contains(checked.out, "1.0.0: ok, chain: 1.0.1 1.0.2; arrives at 1.0.2\n"))
        << checked.out;

    WriteFile(root / "CurrentPatchVer.XML", testing::InstalledVersionXml("1.0.1", "0000"));
    const ProcessResult planned = RunProcess({program, "plan", Utf8Of(package)});
    EXPECT_EQ(planned.exit_code, 0) << planned.err;
    EXPECT_TRUE(Contains(planned.out, "1.0.2\tclient_1.0.2.lvp\t")) << planned.out;
}

}  // namespace
}  // namespace lumvex
