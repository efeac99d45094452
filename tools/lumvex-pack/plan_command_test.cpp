/*
 * Runs the built lumvex-pack program as a separate process and checks the plan subcommand's exit
 * status, stdout and stderr. The fixture lays out a temporary installation with the package folder
 * inside it, so the default lookup in the package's parent finds the version file. Tests write the
 * patch list and the version file as they need them, then compare the printed chain, whose lines
 * are version, file and date separated by tabs.
 */
#include <gtest/gtest.h>

#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"

namespace lumvex {
namespace {

using testing::InstalledVersionXml;
using testing::ListedPatchXml;
using testing::PatchListXml;
using testing::ProgramPath;
using testing::RunProcess;
using testing::TempDir;
using testing::WriteFile;

// Neither file exists until a test writes it, which is how the failure cases get a missing list or
// version file.
class PlanCommandTest : public ::testing::Test {
  protected:
    void WriteList(const std::string& full_ver, const std::string& listed_patches) {
        WriteFile(package / "PatchVerList.XML", PatchListXml(full_ver, listed_patches));
    }
    void WriteInstalled(const std::string& ver) {
        WriteFile(install / "CurrentPatchVer.XML", InstalledVersionXml(ver, "0000"));
    }
    // Extra arguments follow the package folder, so a test can add options such as --installed.
    testing::ProcessResult Plan(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {ProgramPath("lumvex-pack").string(), "plan",
                                         package.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunProcess(argv);
    }
    // Declared before `package`, whose initializer uses it: members are initialized in declaration
    // order.
    TempDir install;
    std::filesystem::path package = install / "patch";
};

TEST_F(PlanCommandTest, ExampleListFromTheInstalledVersionFile) {
    WriteList("1.0.0", ListedPatchXml("1.0.1", "client101", "d1") +
                           ListedPatchXml("1.0.2", "client102", "d2"));
    WriteInstalled("1.0.0");
    const auto result = Plan();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "1.0.1\tclient101\td1\n1.0.2\tclient102\td2\n");
    EXPECT_EQ(result.err, "");
}

// Each case is planned twice, with the installed version from the file and from the option. For
// example, 1.1 over 1.0.5 gives 1.1.5, so 1.1.4 is not newer and is passed over, while 1.1.6 is
// taken.
TEST_F(PlanCommandTest, ChainsFollowThePatcherRules) {
    const struct {
        std::string installed;
        std::string diffs;
        std::string expected;
    } cases[] = {
        // 1.0.3 listed before 1.0.2: once 1.0.3 is in, 1.0.2 is never newer.
        {"1.0.1", ListedPatchXml("1.0.3", "p3", "c") + ListedPatchXml("1.0.2", "p2", "b"),
         "1.0.3\tp3\tc\n"},
        {"1.0.0",
         ListedPatchXml("1.0.2", "a", "x") + ListedPatchXml("1.0.1", "b", "y") +
             ListedPatchXml("1.0.3", "c", "z"),
         "1.0.2\ta\tx\n1.0.3\tc\tz\n"},
        // Two-component texts keep the installed third component.
        {"1.0.5",
         ListedPatchXml("1.1", "p11", "d") + ListedPatchXml("1.1.4", "p114", "e") +
             ListedPatchXml("1.1.6", "p116", "f"),
         "1.1\tp11\td\n1.1.6\tp116\tf\n"},
        // Duplicates apply once.
        {"1.0.0", ListedPatchXml("1.0.1", "first", "a") + ListedPatchXml("1.0.1", "second", "b"),
         "1.0.1\tfirst\ta\n"},
        {"1.0.9", ListedPatchXml("1.0.1", "old", "a"), ""},
        {"1.0.0", "", ""},
    };
    for (const auto& c : cases) {
        WriteList("1.0.0", c.diffs);
        WriteInstalled(c.installed);
        const auto from_file = Plan();
        EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
        EXPECT_EQ(from_file.out, c.expected) << c.installed << " " << c.diffs;
        // The option must lead to the same chain as the version file.
        const auto from_option = Plan({"--installed", c.installed});
        EXPECT_EQ(from_option.out, c.expected);
    }
}

// "1.0" recorded over 1.0.-1 leaves 1.0.-1, below the entry's own 1.0.0: listed once, and
// the chain goes on with the next newer entry.
TEST_F(PlanCommandTest, AnEntryThatDoesNotAdvanceTheVersionIsListedOnce) {
    // The baseline is 1.0.-9 so that 1.0.-1 reaches it in every component (-1 is above -9) and the
    // run gets as far as the chain.
    WriteList("1.0.-9", ListedPatchXml("1.0", "p10", "a") + ListedPatchXml("1.0.1", "p101", "b"));
    const auto result = Plan({"--installed", "1.0.-1"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "1.0\tp10\ta\n1.0.1\tp101\tb\n");
}

// The steps build on each other: first there is no list, then a list without a version file, then
// both with a version below the baseline. Each step gets past the check that stopped the one
// before.
TEST_F(PlanCommandTest, FailuresHaveTheirOwnExitStatus) {
    auto result = Plan({"--installed", "1.0.0"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_NE(result.err.find("PatchVerList.XML"), std::string::npos) << result.err;

    WriteList("1.5.0", ListedPatchXml("1.6.0", "p", "d"));
    result = Plan();
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_NE(result.err.find("CurrentPatchVer.XML"), std::string::npos) << result.err;

    WriteInstalled("2.0.0");  // newer, but 0 < 5 in the second component
    result = Plan();
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_NE(result.err.find("2.0.0"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1.5.0"), std::string::npos) << result.err;
    // A refused plan prints no part of the chain, even though the list holds an entry.
    EXPECT_EQ(result.out, "");
}

// A missing subcommand, a missing or surplus folder and an unknown subcommand all count as bad
// usage, while asking for help is a success.
TEST_F(PlanCommandTest, UsageAndHelp) {
    const auto tool = ProgramPath("lumvex-pack").string();
    EXPECT_EQ(RunProcess({tool}).exit_code, 64);
    EXPECT_EQ(RunProcess({tool, "plan"}).exit_code, 64);
    EXPECT_EQ(RunProcess({tool, "plan", "a", "b"}).exit_code, 64);
    EXPECT_EQ(RunProcess({tool, "frobnicate"}).exit_code, 64);
    const auto help = RunProcess({tool, "plan", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--installed"), std::string::npos);
    EXPECT_NE(RunProcess({tool, "--help"}).out.find("plan"), std::string::npos);
}

}  // namespace
}  // namespace lumvex
