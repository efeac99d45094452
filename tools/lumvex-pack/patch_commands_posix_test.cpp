// The make, info, verify and apply subcommands where they meet what only POSIX has: a
// FIFO given as the patch, and names Windows cannot hold. The rest of their tests is in
// patch_commands_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "tools/lumvex-pack/testing/patch_commands_fixture.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::PatchCommandsTest;
using testing::SnapshotTree;
using testing::WriteFile;

// A FIFO is refused at once instead of waiting for a writer.
TEST_F(PatchCommandsTest, AFifoAsThePatchIsRefusedAtOnce) {
    ASSERT_EQ(Make().exit_code, 0);
    ASSERT_EQ(mkfifo((dir / "fifo.lvp").c_str(), 0600), 0);
    for (const char* command : {"info", "verify", "apply"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, (dir / "fifo.lvp").string()};
        if (std::string(command) != "info") {
            args.push_back(install.string());
        }
        EXPECT_EQ(Pack(args).exit_code, 6);
    }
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

}  // namespace
}  // namespace lumvex
