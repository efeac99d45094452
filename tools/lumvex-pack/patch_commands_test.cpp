// The make, info, verify and apply subcommands, run as the operator runs them. What
// needs a FIFO or names Windows cannot hold is in patch_commands_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/apply/run_lock.h"
#include "testsupport/links.h"
#include "testsupport/testsupport.h"
#include "tools/lumvex-pack/testing/patch_commands_fixture.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::WriteFile;

using testing::PatchCommandsTest;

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
    // The refusal of a link runs where the system makes links for this user.
    if (testing::MakeSymbolicLink("a.txt", dir / "new" / "link")) {
        const auto result = Make();
        EXPECT_EQ(result.exit_code, 5);
        EXPECT_NE(result.err.find("symbolic link"), std::string::npos) << result.err;
        fs::remove(dir / "new" / "link");
    }

    ASSERT_EQ(Make().exit_code, 0);
    std::string damaged = ReadFile(patch);
    damaged.back() ^= 1;
    WriteFile(dir / "damaged.lvp", damaged);
    for (const char* command : {"info", "verify", "apply"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, (dir / "missing.lvp").string()};
        if (std::string(command) != "info") {
            args.push_back(install.string());
        }
        EXPECT_EQ(Pack(args).exit_code, 6);
    }
    EXPECT_EQ(Pack({"info", (dir / "damaged.lvp").string()}).exit_code, 6);
    EXPECT_EQ(Pack({"apply", (dir / "damaged.lvp").string(), install.string()}).exit_code, 6);

    // Refused before the folder is looked at: Windows names cannot hold a double quote,
    // so there the folder is not made.
    const fs::path quoted = dir / "quoted\"name";
#ifndef _WIN32
    fs::create_directories(quoted);
#endif
    const auto result = Pack({"apply", patch.string(), quoted.string()});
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
    // The link runs where the system makes links for this user.
    if (testing::MakeSymbolicLink(dir / "target", lock)) {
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
    }

    // A folder that holds something is not removed: recover says so and fails.
    fs::remove(lock);
    WriteFile(lock / "kept", "kept");
    auto result = Pack({"recover", install.string()});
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

// --in-place-min takes a size as --memory does, with no least one; a file at least that
// large and changed in few blocks is rewritten in place, and info says how much of it
// the patch writes and reads; 0 rewrites none in place.
TEST_F(PatchCommandsTest, MakeReadsTheInPlaceMinimumAndInfoShowsTheBlocks) {
    const std::string archive = testing::RandomBytes(16 << 16, 1);
    std::string changed = archive;
    changed[5 << 16] = static_cast<char>(~changed[5 << 16]);
    WriteFile(dir / "old" / "data.pak", archive);
    WriteFile(dir / "new" / "data.pak", changed + "tail");
    struct Case {
        const char* value;
        const char* expected;  // in info's output, or the refusal
        bool taken;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"512K", "in-place", true},
             {"1048576", "(in place: writes 65540 bytes, reads 65536 bytes)", true},
             {"1M", "(in place: writes 65540 bytes, reads 65536 bytes)", true},
             {"2M", nullptr, true},
             {"0", nullptr, true},
             {"1.5M", "--in-place-min: not a size", false},
             {"", "--in-place-min: not a size", false},
             {"18446744073709551616", "--in-place-min: too large", false},
         }) {
        SCOPED_TRACE(c.value);
        fs::remove(patch);
        auto result = Pack({"make", (dir / "old").string(), (dir / "new").string(), patch.string(),
                            "--level", "3", "--in-place-min", c.value});
        if (!c.taken) {
            EXPECT_EQ(result.exit_code, 64);
            EXPECT_NE(result.err.find(c.expected), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(patch));
            continue;
        }
        ASSERT_EQ(result.exit_code, 0) << result.err;
        result = Pack({"info", patch.string()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        if (c.expected != nullptr) {
            EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
        } else {
            EXPECT_EQ(result.out.find("in-place"), std::string::npos) << result.out;
            EXPECT_EQ(result.out.find("in place"), std::string::npos) << result.out;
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
    EXPECT_NE(Pack({"make", "--help"}).out.find("--in-place-min SIZE"), std::string::npos);
    EXPECT_NE(Pack({"make", "--help"}).out.find("Names Windows players could not receive"),
              std::string::npos);
    EXPECT_EQ(Pack({"make", "a", "b"}).exit_code, 64);
    EXPECT_EQ(Pack({"make", "a", "b", "c", "--level", "30"}).exit_code, 64);
    EXPECT_EQ(Pack({"verify", patch.string()}).exit_code, 64);
    EXPECT_EQ(Pack({"apply"}).exit_code, 64);
}

}  // namespace
}  // namespace lumvex
