// A release as the operator makes it: `make` leaving out what is not the game,
// `package` making a whole package from released trees, `check-package` proving it.
// All through the real lumvex-pack on real trees in temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "testsupport/links.h"
#include "testsupport/message_texts.h"
#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"
#include "text/utf.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::InstalledVersionXml;
using testing::ProcessResult;
using testing::ProgramPath;
using testing::RandomBytes;
using testing::ReadFile;
using testing::RunProcess;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

// The match is exact, line breaks included, and an empty `part` is found in any text. A caller
// whose expectation may be empty has to branch on that first, as the baseline test does with its
// warning.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Three released trees as copied from real installations: each carries its own version
// file, 1.0.0 last release's package folder, 1.0.1 and 1.0.2 a log folder.
class ReleaseTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so a test may add files to these trees or
    // take them as they are without regard to what other tests did.
    ReleaseTest() {
        const std::string base = RandomBytes(100000, 7);
        const fs::path v100 = dir / "trees/1.0.0";
        const fs::path v101 = dir / "trees/1.0.1";
        const fs::path v102 = dir / "trees/1.0.2";
        // The programs are the same in all three trees, so the differences between versions lie in
        // data/, logs/ and patch/ and in the version file, which takes its number from the
        // folder's name.
        for (const fs::path& tree : {v100, v101, v102}) {
            WriteFile(tree / "KVO.exe", "game");
            WriteFile(tree / "KVOLauncher.exe", "launcher");
            WriteFile(tree / "CurrentPatchVer.XML",
                      InstalledVersionXml(tree.filename().string(), "d"));
        }
        WriteFile(v100 / "data/a.pak", base);
        // Only 1.0.0 has this file, so a step to 1.0.1 would delete it unless an exclusion keeps
        // it out of the patch.
        WriteFile(v100 / "data/old.txt", "old");
        WriteFile(v100 / "patch/PatchVerList.XML", "<PatchList/>");
        WriteFile(v100 / "patch/client_0.9.lvp", "last release");
        // The three bytes go in at offset 500 and push the rest along: a.pak grows from 100000 to
        // 100003 bytes here, and to 100006 in 1.0.2, where three more are appended. Both steps
        // thus have long runs of unchanged data, after an insertion in the first and before an
        // addition in the second.
        WriteFile(v101 / "data/a.pak", base.substr(0, 500) + "one" + base.substr(500));
        WriteFile(v101 / "data/new/b.pak", std::string(3000, 'b'));
        WriteFile(v101 / "logs/run.log", "101");
        WriteFile(v102 / "data/a.pak", base.substr(0, 500) + "one" + base.substr(500) + "two");
        // The length stays 3000 while the content changes, so a comparison by size alone would
        // take this file for unchanged.
        WriteFile(v102 / "data/new/b.pak", std::string(3000, 'B'));
        WriteFile(v102 / "logs/run.log", "102");
        WriteFile(v102 / "logs/keep/x.bak", "x");
    }

    // The arguments are taken by value because the program's path is put in front of them; callers
    // pass the subcommand first and can reuse their own vector afterwards.
    ProcessResult Pack(std::vector<std::string> args) {
        args.insert(args.begin(), ProgramPath("lumvex-pack").string());
        return RunProcess(args);
    }
    // Builds the VERSION=FOLDER form the commands take: "1.0.1" becomes "1.0.1=", followed by the
    // path of trees/1.0.1 in the test's folder.
    std::string Tree(const std::string& version) {
        return version + "=" + (dir / "trees" / version).string();
    }
    // Packages the three trees into `out`, oldest first as the command demands. `extra` goes at
    // the end, so a test adds options such as --baseline without repeating the rest.
    ProcessResult Package(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"package",     out.string(),  Tree("1.0.0"),
                                         Tree("1.0.1"), Tree("1.0.2"), "--level",
                                         "3",           "--exclude",   "logs"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Pack(args);
    }
    // The exclusion has to be the one Package() used. The patches carry nothing of logs/, so a
    // 1.0.0 tree brought up to 1.0.2 has no such folder, while the released 1.0.2 tree does;
    // without --exclude that would count as a difference.
    ProcessResult Check(const fs::path& package) {
        return Pack({"check-package", package.string(), Tree("1.0.0"), Tree("1.0.1"), Tree("1.0.2"),
                     "--exclude", "logs"});
    }
    // Whatever is in the package's parent besides the trees: a package, or leftovers.
    std::vector<std::string> BesideTheTrees() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename() != "trees") {
                names.push_back(entry.path().filename().string());
            }
        }
        // A directory iterator gives its entries in no specified order, so the names are sorted
        // before tests compare them with fixed lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // `dir` must stay declared before `out`: members are initialised in the order of declaration,
    // and `out` is built from `dir`. Both are ready when the constructor's body writes the trees.
    TempDir dir;
    const fs::path out = dir / "package";
};

// Follows the left-out files through three stages: `make` reports them, `info` does not list them
// in the patch, and `apply` leaves the installation's copies as they were.
TEST_F(ReleaseTest, MakeLeavesOutTheVersionFilePackageFoldersAndPatternsAndSaysSo) {
    const fs::path patch = dir / "p.lvp";
    // Trees copied from installations that were patched before hold the lock file.
    WriteFile(dir / "trees/1.0.0/.lumvex-run-lock", "");
    WriteFile(dir / "trees/1.0.1/.lumvex-run-lock", "");
    const auto made =
        Pack({"make", (dir / "trees/1.0.0").string(), (dir / "trees/1.0.1").string(),
              patch.string(), "--level", "3", "--exclude", "logs", "--exclude", "data/*.txt"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    for (const char* line : {"left out CurrentPatchVer.XML: the installation's own version file",
                             "left out patch/: a patch package (it holds PatchVerList.XML)",
                             "left out .lumvex-run-lock: the patcher's lock file",
                             "left out logs/: matches --exclude logs",
                             "left out data/old.txt: matches --exclude data/*.txt"}) {
        EXPECT_TRUE(Contains(made.out, line)) << line << "\n" << made.out;
    }
    // The messages above only say what was left out; the patch's own listing shows that it really
    // is not in there.
    const auto info = Pack({"info", patch.string()});
    for (const char* absent : {"CurrentPatchVer", "patch/", "logs", "old.txt"}) {
        EXPECT_FALSE(Contains(info.out, absent)) << absent << "\n" << info.out;
    }

    // A player's installation: its own version file, its own package folder, and a file
    // the patch was told to leave alone; applying touches none of them.
    const fs::path install = dir / "install";
    fs::copy(dir / "trees/1.0.0", install, fs::copy_options::recursive);
    // The added XML comment makes this file differ from the version files of both trees, so
    // writing either of those over it would be noticed.
    WriteFile(install / "CurrentPatchVer.XML",
              InstalledVersionXml("1.0.0", "d") + "<!-- the player's -->");
    const auto applied = Pack({"apply", patch.string(), install.string()});
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    EXPECT_EQ(ReadFile(install / "CurrentPatchVer.XML"),
              InstalledVersionXml("1.0.0", "d") + "<!-- the player's -->");
    EXPECT_EQ(ReadFile(install / "patch/client_0.9.lvp"), "last release");
    // 1.0.1 has no data/old.txt. Had the exclusion only hidden the file from the report, applying
    // the patch would have deleted it here.
    EXPECT_EQ(ReadFile(install / "data/old.txt"), "old");
    // This file exists only from 1.0.1 on, so it proves that the patch did its work and the checks
    // above did not pass merely because nothing was applied.
    EXPECT_EQ(ReadFile(install / "data/new/b.pak"), std::string(3000, 'b'));
}

TEST_F(ReleaseTest, PackageThenCheckPackageFromEveryVersion) {
    // Only 1.0.1 gets a date, so that the list shows both a given date and the default one, for
    // 1.0.2.
    const auto packaged = Package({"--date", "1.0.1=2026/11/16", "--launcher", "2.0.0"});
    ASSERT_EQ(packaged.exit_code, 0) << packaged.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(out)) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    // Three trees give two patches, each named after the version it leads to. There is no
    // client_1.0.0.lvp, because nothing comes before the oldest tree.
    EXPECT_EQ(files, (std::vector<std::string>{"PatchVerList.XML", "client_1.0.1.lvp",
                                               "client_1.0.2.lvp"}));
    // Beside the trees there is the finished package and nothing else, so no working folder
    // outlives a successful run.
    EXPECT_EQ(BesideTheTrees(), std::vector<std::string>{"package"});

    // The list, as the patcher reads it.
    CPatchVerInfo list;
    ASSERT_TRUE(LoadPatchVerList(list, *text::ToUtf16((out / "PatchVerList.XML").string()), u""));
    // Without --baseline the oldest version given, 1.0.0, becomes the list's full client version.
    EXPECT_EQ(list.m_ClientFull.ver.strVer, u"1.0.0");
    EXPECT_EQ(list.m_LauncherFull.ver.strVer, u"2.0.0");
    // This has to be an ASSERT: the lines below index the list and would read past its end if an
    // entry were missing.
    ASSERT_EQ(list.m_DiffList.size(), 2u);
    EXPECT_EQ(list.m_DiffList[0]->ver.strVer, u"1.0.1");
    EXPECT_EQ(list.m_DiffList[0]->strFileName, u"client_1.0.1.lvp");
    EXPECT_EQ(list.m_DiffList[0]->strDate, u"2026/11/16");
    EXPECT_EQ(list.m_DiffList[1]->strFileName, u"client_1.0.2.lvp");
    // Only the length is compared, since the date itself depends on the day the test runs.
    EXPECT_EQ(list.m_DiffList[1]->strDate.size(), 10u);  // today, YYYY/MM/DD

    const auto checked = Check(out);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    // Each version is walked along the list from its own tree: 1.0.0 takes two patches, 1.0.1 one,
    // and 1.0.2 none. The newest counts as arriving too, which makes it 3 of 3.
    for (const char* line :
         {"1.0.0: ok, chain: 1.0.1 1.0.2; arrives at 1.0.2\n",
          "1.0.1: ok, chain: 1.0.2; arrives at 1.0.2\n",
          "1.0.2: ok, chain: none; arrives at 1.0.2\n", "3 of 3 versions arrive at 1.0.2\n"}) {
        EXPECT_TRUE(Contains(checked.out, line)) << line << "\n" << checked.out;
    }
}

TEST_F(ReleaseTest, ThePatcherProgramShipsInThePackage) {
    const std::string program = RandomBytes(200000, 3);
    WriteFile(dir / "build/Lumvex.exe", program);
    const auto packaged = Package({"--patcher", (dir / "build/Lumvex.exe").string()});
    ASSERT_EQ(packaged.exit_code, 0) << packaged.err;
    // The comma in front and the line break behind pin the text to the end of a line, and show
    // that the file is reported by its name without the folder build/.
    EXPECT_TRUE(Contains(packaged.out, ", patcher Lumvex.exe\n")) << packaged.out;
    EXPECT_EQ(ReadFile(out / "Lumvex.exe"), program);
    // The package still proves: the patcher's file is not the game's.
    const auto checked = Check(out);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
}

TEST_F(ReleaseTest, CheckPackageFindsVersionsThatDoNotArrive) {
    ASSERT_EQ(Package().exit_code, 0);
    // The last patch made from a tree that is not the released 1.0.2.
    const fs::path wrong = dir / "wrong";
    fs::copy(dir / "trees/1.0.2", wrong, fs::copy_options::recursive);
    WriteFile(wrong / "data/new/b.pak", "not what shipped");
    // Replaces the last patch of the finished package. It starts from the true 1.0.1, so it
    // applies without error and only its result is wrong; the check can find that only by
    // comparing the patched tree with the released one.
    ASSERT_EQ(Pack({"make", (dir / "trees/1.0.1").string(), wrong.string(),
                    (out / "client_1.0.2.lvp").string(), "--level", "3", "--exclude", "logs"})
                  .exit_code,
              0);
    auto checked = Check(out);
    EXPECT_EQ(checked.exit_code, 14) << checked.out << checked.err;
    EXPECT_TRUE(Contains(checked.out,
                         "1.0.0: FAILED, chain: 1.0.1 1.0.2; differs from the 1.0.2 "
                         "tree: data/new/b.pak content differs\n"))
        << checked.out;
    EXPECT_TRUE(Contains(checked.out, "1.0.2: ok")) << checked.out;
    // 1.0.0 and 1.0.1 both pass through the replaced patch and end up wrong. 1.0.2 needs no patch,
    // so it is the one that arrives.
    EXPECT_TRUE(Contains(checked.out, "1 of 3 versions arrive at 1.0.2")) << checked.out;

    // A patch that cannot apply stops that chain, as it stops the patcher.
    fs::remove(out / "client_1.0.1.lvp");
    // The list still names client_1.0.1.lvp, so the chain from 1.0.0 breaks at its first step. It
    // is reported as "none" because it holds only the patches that were applied.
    checked = Check(out);
    EXPECT_EQ(checked.exit_code, 14);
    EXPECT_TRUE(Contains(checked.out, "1.0.0: FAILED, chain: none; client_1.0.1.lvp failed"))
        << checked.out;
}

TEST_F(ReleaseTest, BaselineLeavesOutTheStepsBelowIt) {
    const auto packaged = Package({"--baseline", "1.0.1"});
    ASSERT_EQ(packaged.exit_code, 0);
    // 1.0.1 and 1.0.2 both reach 1.0.1 in each component, so the patcher refuses neither of them
    // and there is nothing to warn of.
    EXPECT_FALSE(Contains(packaged.err, "warning")) << packaged.err;
    // The step to 1.0.1 would serve only 1.0.0, which lies below the baseline.
    EXPECT_FALSE(fs::exists(out / "client_1.0.1.lvp"));
    EXPECT_TRUE(fs::exists(out / "client_1.0.2.lvp"));
    const auto checked = Check(out);
    EXPECT_EQ(checked.exit_code, 0) << checked.out;
    // 1.0.0 is not patched, by the operator's choice: listed, not failed.
    for (const char* line :
         {"1.0.0: below the baseline 1.0.1, not patched (by design)\n",
          "1.0.1: ok, chain: 1.0.2; arrives at 1.0.2\n",
          "2 of 2 versions arrive at 1.0.2; 1 below the baseline 1.0.1, not patched by design\n"}) {
        EXPECT_TRUE(Contains(checked.out, line)) << line << "\n" << checked.out;
    }
}

// The patcher's baseline rule compares component by component, which the newer-than order
// does not: a version from the baseline on may be refused all the same. `package` warns
// and names a --baseline that lets every version from it on in; `check-package` fails it.
TEST_F(ReleaseTest, VersionsTheBaselineShutsOutAreWarnedOfAndFailTheCheck) {
    // The start of a failure line up to the baseline's number; the cases append for example
    // "1.0.9's" and a line break. The message text is converted to UTF-8 because it is compared
    // with the bytes the program printed.
    const std::string refused = std::string(", the patcher refuses it with ") +
                                *text::ToUtf8(testing::kNoManualUpdateMessage) +
                                ", because each component must reach the baseline ";
    // The second case, worked through: 1.1.0 is newer than 1.0.9, but its last component 0 is
    // below 9, so it is refused, and so is 1.1.1 with 1 below 9. With 1.1.0 as baseline both get
    // in, and 1.0.9 falls below it. In the last case 2.0.0 fails against 1.1.1 on the middle
    // component; the only other candidate would be 2.0.0 itself, and the newest version is not
    // accepted as a baseline.
    const struct {
        const char* name;
        std::vector<std::string> versions;
        // In the third case the given 1.0.9 puts 1.0.0 below the baseline, so it drops out of the
        // total: 1 of 2 arrive, not 1 of 3. The baseline 1.0.0 is suggested because 1.0.9 and
        // 1.1.0 both reach it in each component.
        std::vector<std::string> options;
        std::string warning;  // empty: none
        int check_status;
        std::vector<std::string> check_lines;
    } cases[] = {
        {"every version reaches the baseline",
         {"1.0.0", "1.0.1", "1.0.2"},
         {},
         "",
         0,
         {"1.0.0: ok, chain: 1.0.1 1.0.2; arrives at 1.0.2\n",
          "3 of 3 versions arrive at 1.0.2\n"}},
        {"a minor step after a build 9",
         {"1.0.9", "1.1.0", "1.1.1"},
         {},
         "with the baseline 1.0.9 the patcher refuses 1.1.0, 1.1.1 (" +
             *text::ToUtf8(testing::kNoManualUpdateMessage) +
             "): each component of a client's version must reach the baseline's; --baseline "
             "1.1.0 lets every version from it on in\n",
         14,
         {"1.0.9: ok, chain: 1.1.0 1.1.1; arrives at 1.1.1\n",
          "1.1.0: FAILED" + refused + "1.0.9's\n", "1.1.1: FAILED" + refused + "1.0.9's\n",
          "1 of 3 versions arrive at 1.1.1\n"}},
        {"a baseline given, and an earlier one would do",
         {"1.0.0", "1.0.9", "1.1.0"},
         {"--baseline", "1.0.9"},
         "with the baseline 1.0.9 the patcher refuses 1.1.0 (" +
             *text::ToUtf8(testing::kNoManualUpdateMessage) +
             "): each component of a client's version must reach the baseline's; --baseline "
             "1.0.0 lets every version from it on in\n",
         14,
         {"1.0.0: below the baseline 1.0.9, not patched (by design)\n",
          "1.0.9: ok, chain: 1.1.0; arrives at 1.1.0\n", "1.1.0: FAILED" + refused + "1.0.9's\n",
          "1 of 2 versions arrive at 1.1.0; 1 below the baseline 1.0.9, not patched by design\n"}},
        {"no baseline lets the newest in",
         {"1.1.1", "2.0.0"},
         {},
         "with the baseline 1.1.1 the patcher refuses 2.0.0 (" +
             *text::ToUtf8(testing::kNoManualUpdateMessage) +
             "): each component of a client's version must reach the baseline's; no version "
             "given before the last lets every version from it on in as --baseline\n",
         14,
         {"1.1.1: ok, chain: 2.0.0; arrives at 2.0.0\n", "2.0.0: FAILED" + refused + "1.1.1's\n",
          "1 of 2 versions arrive at 2.0.0\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases use version numbers of their own, so each gets a separate folder with its own
        // trees instead of the fixture's.
        const TempDir release;
        std::vector<std::string> trees;
        for (const std::string& version : c.versions) {
            const fs::path tree = release / "trees" / version;
            WriteFile(tree / "KVO.exe", "game");
            WriteFile(tree / "KVOLauncher.exe", "launcher");
            // The one file that differs between a case's trees, so that each step has a change to
            // carry.
            WriteFile(tree / "data/version.txt", version);
            trees.push_back(version + "=" + tree.string());
        }
        const fs::path package = release / "package";
        std::vector<std::string> args = {"package", package.string(), "--level", "3"};
        args.insert(args.end(), trees.begin(), trees.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto packaged = Pack(args);
        // Versions shut out by the baseline are no error for `package`, even when the newest is
        // among them: it warns and still makes the package. Only `check-package` turns them into a
        // failing status.
        EXPECT_EQ(packaged.exit_code, 0) << packaged.err;
        if (c.warning.empty()) {
            EXPECT_FALSE(Contains(packaged.err, "warning")) << packaged.err;
        } else {
            // The expected text ends with the line break, so a warning that goes on to name
            // further versions or advice does not match.
            EXPECT_TRUE(Contains(packaged.err, "lumvex-pack: warning: " + c.warning))
                << packaged.err;
        }

        args = {"check-package", package.string()};
        args.insert(args.end(), trees.begin(), trees.end());
        const auto checked = Pack(args);
        EXPECT_EQ(checked.exit_code, c.check_status) << checked.out << checked.err;
        for (const std::string& line : c.check_lines) {
            EXPECT_TRUE(Contains(checked.out, line)) << line << "\n" << checked.out;
        }
    }
}

// The package made inside one of the trees it is made from would be part of the next
// patch made from that tree (its hidden partial folder first of all): refused before
// anything is made, however the folder is named.
TEST_F(ReleaseTest, AnOutputFolderInsideATreeIsRefused) {
    // The cases through a symbolic link run where the system makes links for this user.
    const bool links = testing::MakeSymbolicLink(dir / "trees/1.0.1", dir / "link") &&
                       testing::MakeSymbolicLink(dir / "trees/1.0.0/data", dir / "deep");
    // The folder must exist for "elsewhere/.." to resolve, since POSIX systems look up each part
    // of a path before going back from it.
    fs::create_directory(dir / "elsewhere");
    // Two cases rule out comparing paths as text. "deep" points to trees/1.0.0/data, so
    // "deep/../patch" is really trees/1.0.0/patch, although striking out "deep/.." would place it
    // outside the trees. And "trees/1.0.10" begins with the characters of "trees/1.0.1" but is a
    // folder of its own, so whole components have to be compared.
    const struct {
        const char* name;
        std::string out;      // below the test's folder
        std::string refused;  // the version whose tree holds it; empty: accepted
        bool through_link = false;
    } cases[] = {
        {"in the oldest tree", "trees/1.0.0/patch", "1.0.0"},
        {"deep in a middle tree", "trees/1.0.1/data/new/patch", "1.0.1"},
        {"in the newest tree", "trees/1.0.2/patch", "1.0.2"},
        {"the newest tree itself", "trees/1.0.2", "1.0.2"},
        {"through a symbolic link", "link/patch", "1.0.1", true},
        {"through \"..\"", "elsewhere/../trees/1.0.2/logs/patch", "1.0.2"},
        {"\"..\" after a symbolic link", "deep/../patch", "1.0.0", true},
        {"a sibling whose name starts with a tree's", "trees/1.0.10", ""},
        {"a new folder given with a trailing /", "package/", ""},
    };
    // For each version, the relative path of each file with its content, taken before the first
    // run.
    std::map<std::string, std::map<std::string, std::string>> before;
    for (const char* version : {"1.0.0", "1.0.1", "1.0.2"}) {
        before[version] = SnapshotTree(dir / "trees" / version);
    }
    // Sorted as BesideTheTrees() returns them; the two links are there only where the system made
    // them.
    const std::vector<std::string> beside =
        links ? std::vector<std::string>{"deep", "elsewhere", "link"}
              : std::vector<std::string>{"elsewhere"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.through_link && !links) {
            continue;
        }
        const fs::path out_dir = dir / c.out;
        const auto result = Pack({"package", out_dir.string(), Tree("1.0.0"), Tree("1.0.1"),
                                  Tree("1.0.2"), "--level", "3", "--exclude", "logs"});
        if (c.refused.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_TRUE(fs::exists(out_dir / "PatchVerList.XML"));
            // An accepted package is removed again, because "package" would otherwise show up
            // among the names compared at the end of this round.
            fs::remove_all(out_dir);
        } else {
            EXPECT_EQ(result.exit_code, 64) << result.out;
            // The whole of stderr is compared: the folder appears as it was typed, with its links
            // and "..", while the tree appears as it was given on the command line.
            EXPECT_EQ(result.err, "lumvex-pack: " + out_dir.string() +
                                      ": lies in the tree of version " + c.refused + " (" +
                                      (dir / "trees" / c.refused).string() +
                                      "); give an output folder outside every tree\n");
        }
        // Checked after accepted runs as well, since packaging may only read the trees.
        for (const auto& [version, files] : before) {
            EXPECT_EQ(SnapshotTree(dir / "trees" / version), files) << version;
        }
        EXPECT_EQ(BesideTheTrees(), beside);
    }
}

#ifndef _WIN32
// Names Windows players could not receive are named once per tree, after the package
// is made as it would be without them. Not on Windows, whose file system cannot hold
// such trees to begin with.
TEST_F(ReleaseTest, PackageWarnsOfNamesWindowsPlayersCouldNotReceive) {
    // Windows reserves device names with an extension too, so aux.txt is as impossible there as
    // aux.
    WriteFile(dir / "trees/1.0.0/data/aux.txt", "in the first tree only");
    WriteFile(dir / "trees/1.0.2/data/Same", "one");
    WriteFile(dir / "trees/1.0.2/data/same", "two");
    const auto result = Package();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string tree100 = "tree 1.0.0 " + (dir / "trees/1.0.0").string();
    const std::string tree102 = "tree 1.0.2 " + (dir / "trees/1.0.2").string();
    EXPECT_TRUE(Contains(result.err, "lumvex-pack: warning: " + tree100 +
                                         " holds names Windows players could not receive:\n"
                                         "  data/aux.txt: a Windows device name\n"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "lumvex-pack: warning: " + tree102 +
                                         " holds names Windows players could not receive:\n"
                                         "  data/Same, data/same: differ only by letter case\n"))
        << result.err;
    // 1.0.1 holds no such name, so its tree must not be mentioned.
    EXPECT_FALSE(Contains(result.err, "tree 1.0.1")) << result.err;
}
#endif

TEST_F(ReleaseTest, AFailedPackageLeavesNothingBehind) {
    // The link's target is relative and names the tree's own KVO.exe, so it is not a broken link
    // that makes the run fail.
    if (!testing::MakeSymbolicLink("KVO.exe", dir / "trees/1.0.2/link.exe")) {  // refused
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    const auto packaged = Package();
    EXPECT_EQ(packaged.exit_code, 5);
    EXPECT_TRUE(Contains(packaged.err, "link.exe")) << packaged.err;
    // Neither the package nor a partly made folder may remain. The link is in the newest tree,
    // which only the step to 1.0.2 uses, so work on the step before it may not stay behind either.
    EXPECT_TRUE(BesideTheTrees().empty());
}

// A date must be a day of the calendar. The dates are checked before the output folder:
// an accepted one reaches the refusal of a folder that is taken.
TEST_F(ReleaseTest, DatesAreDaysOfTheCalendar) {
    // With a file in it the output folder is refused, so even the accepted dates end without a
    // package being made.
    WriteFile(dir / "taken/file", "x");
    // The leap year cases cover the full rule: 2024 is divisible by 4 and has a February 29; 1900
    // is divisible by 100 but not by 400 and has none; 2000 is divisible by 400 and has one again.
    const struct {
        const char* date;
        bool accepted;
    } cases[] = {
        {"2024/02/29", true},  {"2000/02/29", true},  {"2026/12/31", true},  {"2026/02/31", false},
        {"2026/02/29", false}, {"1900/02/29", false}, {"2026/04/31", false}, {"2026/13/01", false},
        {"2026/00/10", false}, {"2026/01/00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        const auto result = Pack({"package", (dir / "taken").string(), Tree("1.0.0"), Tree("1.0.1"),
                                  "--date", std::string("1.0.1=") + c.date});
        EXPECT_EQ(result.exit_code, 64);
        // Both outcomes exit with 64, so only the message tells them apart: a bad date must bring
        // the date's message and not the folder's, a good date the reverse.
        EXPECT_EQ(Contains(result.err, "--date 1.0.1="), !c.accepted) << result.err;
        EXPECT_EQ(Contains(result.err, "already exists"), c.accepted) << result.err;
    }
}

TEST_F(ReleaseTest, HelpSaysHowTheCommandsEnd) {
    const struct {
        const char* command;
        std::vector<std::string> phrases;
    } cases[] = {
        {"package",
         {"must lie outside every TREE_DIR", "a warning on stderr names the versions",
          "130 interrupted"}},
        {"check-package",
         {"A version older than the package's baseline is not patched, by design",
          "the patcher refuses all the same", "130 interrupted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto help = Pack({c.command, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        for (const std::string& phrase : c.phrases) {
            // Phrases are looked up as unbroken text, so a help text rewrapped with a line break
            // inside one of them fails here.
            EXPECT_TRUE(Contains(help.out, phrase)) << phrase << "\n" << help.out;
        }
    }
}

TEST_F(ReleaseTest, BadUsageMakesNothing) {
    // This folder serves two purposes: its files make it unfit as an output folder, and two of
    // them have names the package itself would use.
    WriteFile(dir / "taken/file", "x");
    WriteFile(dir / "taken/PatchVerList.XML", "a program");
    // Differs only in letter case from client_1.0.1.lvp, the patch's name in the package; on a
    // file system that ignores case the two would be one file.
    WriteFile(dir / "taken/CLIENT_1.0.1.LVP", "a program");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"one version", {"package", out.string(), Tree("1.0.0")}},
        {"not oldest first", {"package", out.string(), Tree("1.0.1"), Tree("1.0.0")}},
        {"no tree", {"package", out.string(), Tree("1.0.0"), "1.0.1"}},
        {"a version unfit for a file name",
         {"package", out.string(), Tree("1.0.0"), "1/1=" + (dir / "trees/1.0.1").string()}},
        {"a date not YYYY/MM/DD",
         {"package", out.string(), Tree("1.0.0"), Tree("1.0.1"), "--date", "1.0.1=16.11.2026"}},
        {"a date for a version without a patch",
         {"package", out.string(), Tree("1.0.0"), Tree("1.0.1"), "--date", "1.0.0=2026/11/16"}},
        {"a baseline not given",
         {"package", out.string(), Tree("1.0.0"), Tree("1.0.1"), "--baseline", "0.9.0"}},
        {"the newest as baseline",
         {"package", out.string(), Tree("1.0.0"), Tree("1.0.1"), "--baseline", "1.0.1"}},
        {"a folder with files in it",
         {"package", (dir / "taken").string(), Tree("1.0.0"), Tree("1.0.1")}},
        {"check without versions", {"check-package", out.string()}},
        {"a patcher that is not a file",
         {"package", out.string(), Tree("1.0.0"), Tree("1.0.1"), "--patcher",
          (dir / "trees").string()}},
        {"a patcher named as the patch list",
         {"package", out.string(), Tree("1.0.0"), Tree("1.0.1"), "--patcher",
          (dir / "taken/PatchVerList.XML").string()}},
        {"a patcher named as a patch, in other letters",
         {"package", out.string(), Tree("1.0.0"), Tree("1.0.1"), "--patcher",
          (dir / "taken/CLIENT_1.0.1.LVP").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Pack(c.args);
        EXPECT_EQ(result.exit_code, 64) << result.err;
        // `out` is shared by the cases, so it must still be absent after each one.
        EXPECT_FALSE(fs::exists(out));
    }
    // The folder that was refused as output, and whose files were offered as the patcher, keeps
    // exactly its three files with their contents.
    EXPECT_EQ(
        SnapshotTree(dir / "taken"),
        (std::map<std::string, std::string>{
            {"CLIENT_1.0.1.LVP", "a program"}, {"PatchVerList.XML", "a program"}, {"file", "x"}}));
}

}  // namespace
}  // namespace lumvex
