// The make, info, verify and apply subcommands, run as the operator runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/apply/run_lock.h"
#include "testsupport/testsupport.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::ProgramPath;
using testing::ReadFile;
using testing::RunProcess;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

class PatchCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(dir / "old" / "a.txt", "alpha\n");
        WriteFile(dir / "old" / "gone.txt", "gone\n");
        WriteFile(dir / "new" / "a.txt", "alpha, changed\n");
        WriteFile(dir / "new" / "sub" / "b.txt", "beta\n");
        fs::copy(dir / "old", install, fs::copy_options::recursive);
    }

    ProcessResult Pack(std::vector<std::string> args) {
        args.insert(args.begin(), ProgramPath("lumvex-pack").string());
        return RunProcess(args);
    }

    ProcessResult Make() {
        return Pack({"make", (dir / "old").string(), (dir / "new").string(), patch.string(),
                     "--level", "3"});
    }

    TempDir dir;
    fs::path install = dir / "install";
    fs::path patch = dir / "p.lvp";
};

TEST_F(PatchCommandsTest, MakeInfoVerifyApplyVerify) {
    auto result = Make();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("4 operations"), std::string::npos) << result.out;

    result = Pack({"info", patch.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const char* expected : {"format version  1", "replace-", "a.txt", "add", "sub/b.txt",
                                 "delete", "gone.txt", "mkdir", "(ok)"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }

    result = Pack({"verify", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("source state"), std::string::npos);

    result = Pack({"apply", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(SnapshotTree(install), SnapshotTree(dir / "new"));

    result = Pack({"verify", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 7) << result.out;
    EXPECT_NE(result.out.find("target state"), std::string::npos);
    EXPECT_EQ(Pack({"apply", patch.string(), install.string()}).exit_code, 0);
}

TEST_F(PatchCommandsTest, VerifyNamesTheFilesThatDifferAndApplyRefuses) {
    ASSERT_EQ(Make().exit_code, 0);
    WriteFile(install / "a.txt", "edited by hand\n");
    const auto before = SnapshotTree(install);
    auto result = Pack({"verify", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 8);
    EXPECT_NE(result.out.find("a.txt"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("gone.txt"), std::string::npos) << result.out;

    result = Pack({"apply", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 9);
    EXPECT_NE(result.err.find("a.txt"), std::string::npos) << result.err;
    EXPECT_EQ(SnapshotTree(install), before);
}

TEST_F(PatchCommandsTest, FailuresHaveTheirOwnExitStatus) {
    fs::create_symlink("a.txt", dir / "new" / "link");
    auto result = Make();
    EXPECT_EQ(result.exit_code, 5);
    EXPECT_NE(result.err.find("symbolic link"), std::string::npos) << result.err;
    fs::remove(dir / "new" / "link");

    ASSERT_EQ(Make().exit_code, 0);
    std::string damaged = ReadFile(patch);
    damaged.back() ^= 1;
    WriteFile(dir / "damaged.lvp", damaged);
    // A FIFO is refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo((dir / "fifo.lvp").c_str(), 0600), 0);
    for (const char* command : {"info", "verify", "apply"}) {
        for (const char* name : {"missing.lvp", "fifo.lvp"}) {
            SCOPED_TRACE(std::string(command) + " " + name);
            std::vector<std::string> args = {command, (dir / name).string()};
            if (std::string(command) != "info") {
                args.push_back(install.string());
            }
            EXPECT_EQ(Pack(args).exit_code, 6);
        }
    }
    EXPECT_EQ(Pack({"info", (dir / "damaged.lvp").string()}).exit_code, 6);
    EXPECT_EQ(Pack({"apply", (dir / "damaged.lvp").string(), install.string()}).exit_code, 6);

    fs::create_directories(dir / "quoted\"name");
    result = Pack({"apply", patch.string(), (dir / "quoted\"name").string()});
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_NE(result.err.find("double quote"), std::string::npos) << result.err;
}

TEST_F(PatchCommandsTest, ApplyAndRecoverWaitForNoRunAndRecoverRemovesSaveLeftovers) {
    ASSERT_EQ(Make().exit_code, 0);
    WriteFile(install / ".CurrentPatchVer.XML.tmp-Ab12Cd", "<Ver");
    WriteFile(install / "CurrentPatchVer.XML.tmp-Ab12Cd", "not a leftover: not hidden");
    const auto before = SnapshotTree(install);
    {
        // Another run (a patcher window, say) holds the installation.
        const apply::RunLock held = apply::RunLock::Take(install.string());
        ASSERT_TRUE(held.held()) << held.error();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"apply", patch.string(), install.string()},
              std::vector<std::string>{"recover", install.string()}}) {
            SCOPED_TRACE(args[0]);
            const auto result = Pack(args);
            EXPECT_EQ(result.exit_code, 13);
            EXPECT_NE(result.err.find("another patch"), std::string::npos) << result.err;
            EXPECT_EQ(SnapshotTree(install), before);
        }
    }
    const auto recovered = Pack({"recover", install.string()});
    EXPECT_EQ(recovered.exit_code, 0) << recovered.err;
    auto expected = before;
    expected.erase(".CurrentPatchVer.XML.tmp-Ab12Cd");
    EXPECT_EQ(SnapshotTree(install), expected);
    EXPECT_EQ(Pack({"apply", patch.string(), install.string()}).exit_code, 0);
}

// What stands in the run lock's place and is not a file blocks apply, which says what to
// remove; recover removes it where nothing is lost, and then apply works.
TEST_F(PatchCommandsTest, RecoverRepairsALockFileThatIsNotAFile) {
    ASSERT_EQ(Make().exit_code, 0);
    const fs::path lock = install / apply::kRunLockName;
    WriteFile(dir / "target", "what the link points to");
    fs::create_symlink(dir / "target", lock);
    auto result = Pack({"apply", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 9);
    EXPECT_NE(result.err.find("is a symbolic link, not the lock file; remove it"),
              std::string::npos)
        << result.err;

    result = Pack({"recover", install.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("removed a symbolic link that stood in place of the lock file"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(ReadFile(dir / "target"), "what the link points to");
    EXPECT_EQ(Pack({"apply", patch.string(), install.string()}).exit_code, 0);

    // A folder that holds something is not removed: recover says so and fails.
    fs::remove(lock);
    WriteFile(lock / "kept", "kept");
    result = Pack({"recover", install.string()});
    EXPECT_EQ(result.exit_code, 12);
    EXPECT_NE(result.err.find("holds files"), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(lock / "kept"), "kept");
}

// A new file made of pieces of an unchanged old one: info shows that file as a reference
// entry of the solid group, with its size and no payload; verify counts it as no work, so
// the old tree is in the source state, not partly patched.
TEST_F(PatchCommandsTest, InfoAndVerifyShowAReferenceEntry) {
    const std::string kept = testing::RandomBytes(20000, 5);
    for (const char* tree : {"old", "new"}) {
        WriteFile(dir / tree / "lib" / "kept.bin", kept);
    }
    WriteFile(dir / "new" / "made.bin", kept.substr(12000) + kept.substr(0, 9000));
    fs::remove_all(install);
    fs::copy(dir / "old", install, fs::copy_options::recursive);
    ASSERT_EQ(Make().exit_code, 0);

    auto result = Pack({"info", patch.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // kind, method, size and payload in their columns, then the path
    const std::string line =
        "\nreference     solid               20000           0    lib/kept.bin\n";
    EXPECT_NE(result.out.find(line), std::string::npos) << result.out;

    result = Pack({"verify", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.out, "source state: the patch applies\n");
    ASSERT_EQ(Pack({"apply", patch.string(), install.string()}).exit_code, 0);
    EXPECT_EQ(SnapshotTree(install), SnapshotTree(dir / "new"));
    result = Pack({"verify", patch.string(), install.string()});
    EXPECT_EQ(result.exit_code, 7) << result.out;
}

// Names Windows players could not receive are named on stderr, tree by tree (each folder
// once, not what lies in it), once the patch is written; the patch holds them all the
// same, and makes the new tree here. Trees without such names get no warning, and a name
// left out is not named.
TEST_F(PatchCommandsTest, MakeWarnsAboutNamesWindowsPlayersCouldNotReceive) {
    auto result = Make();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");

    WriteFile(dir / "old" / "nul", "deleted by the patch\n");
    for (const char* name :
         {"aux.txt", "trailing.", "a:b", "Same", "same", "con/inside.txt", "Data/x.txt", "data"}) {
        WriteFile(dir / "new" / name, std::string(name) + "\n");
    }
    result = Make();
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string heading = " holds names Windows players could not receive:\n";
    EXPECT_EQ(result.err, "lumvex-pack: warning: old tree " + (dir / "old").string() + heading +
                              "  nul: a Windows device name\n"
                              "lumvex-pack: warning: new tree " +
                              (dir / "new").string() + heading +
                              "  a:b: holds ':'\n"
                              "  aux.txt: a Windows device name\n"
                              "  con: a Windows device name\n"
                              "  trailing.: ends with a dot\n"
                              "  Data, data: differ only by letter case\n"
                              "  Same, same: differ only by letter case\n");
    fs::remove_all(install);
    fs::copy(dir / "old", install, fs::copy_options::recursive);
    result = Pack({"apply", patch.string(), install.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(SnapshotTree(install), SnapshotTree(dir / "new"));

    result = Pack({"make", (dir / "old").string(), (dir / "new").string(), patch.string(),
                   "--level", "3", "--exclude", "aux.txt", "--exclude", "nul"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err.find("aux.txt"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("old tree"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("  a:b: holds ':'\n"), std::string::npos) << result.err;
}

// --memory takes bytes or a K, M or G multiple, and at least 256M; a value it takes does
// not change what such small trees make.
TEST_F(PatchCommandsTest, MakeReadsTheMemoryLimit) {
    ASSERT_EQ(Make().exit_code, 0);
    const std::string unlimited = ReadFile(patch);
    struct Case {
        const char* value;
        const char* refusal;  // null: taken
    };
    for (const Case& c : std::initializer_list<Case>{
             {"256M", nullptr},
             {"268435456", nullptr},
             {"1g", nullptr},
             {"262144k", nullptr},
             {"268435455", "at least 256M"},
             {"255M", "at least 256M"},
             {"0", "at least 256M"},
             {"", "not a size"},
             {"M", "not a size"},
             {"1.5G", "not a size"},
             {"-1G", "not a size"},
             {"12X", "not a size"},
             {"2 G", "not a size"},
             {"18446744073709551616", "too large"},
             {"17179869184G", "too large"},
         }) {
        SCOPED_TRACE(c.value);
        fs::remove(patch);
        const auto result = Pack({"make", (dir / "old").string(), (dir / "new").string(),
                                  patch.string(), "--level", "3", "--memory", c.value});
        if (c.refusal == nullptr) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(ReadFile(patch), unlimited);
        } else {
            EXPECT_EQ(result.exit_code, 64);
            EXPECT_NE(result.err.find(std::string("--memory: ") + c.refusal), std::string::npos)
                << result.err;
            EXPECT_FALSE(fs::exists(patch));
        }
    }
}

TEST_F(PatchCommandsTest, UsageAndHelp) {
    const auto help = Pack({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* command : {"plan", "make", "info", "verify", "apply"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    EXPECT_NE(Pack({"make", "--help"}).out.find("--threads"), std::string::npos);
    EXPECT_NE(Pack({"make", "--help"}).out.find("--memory SIZE"), std::string::npos);
    EXPECT_NE(Pack({"make", "--help"}).out.find("Names Windows players could not receive"),
              std::string::npos);
    EXPECT_EQ(Pack({"make", "a", "b"}).exit_code, 64);
    EXPECT_EQ(Pack({"make", "a", "b", "c", "--level", "30"}).exit_code, 64);
    EXPECT_EQ(Pack({"verify", patch.string()}).exit_code, 64);
    EXPECT_EQ(Pack({"apply"}).exit_code, 64);
}

}  // namespace
}  // namespace lumvex
