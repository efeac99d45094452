// The real make-app-icon, as the Windows build runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "appicon/app_icon.h"
#include "appicon/ico_file.h"
#include "testsupport/testsupport.h"

namespace lumvex::appicon {
namespace {

namespace fs = std::filesystem;
using lumvex::testing::ProcessResult;
using lumvex::testing::ProgramPath;
using lumvex::testing::ReadFile;
using lumvex::testing::RunProcess;
using lumvex::testing::TempDir;
using lumvex::testing::WriteFile;

// The bytes the program must produce, built in this process by the same calls its main makes. A
// refusal by IcoFileBytes becomes an empty string, which the caller has to rule out before
// comparing.
std::string AppIconFile() {
    const auto bytes = IcoFileBytes(DrawAppIcon());
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(MakeAppIconTest, WritesTheAppIconFile) {
    const TempDir dir;
    const fs::path fresh = dir / "Lumvex.ico";
    // A longer file of another kind in the way is replaced whole.
    const fs::path stale = dir / "stale.ico";
    // A 32 x 32 icon takes 22 + 40 + 96 * 32 + 4 * 32 = 3262 bytes, so anything left of these
    // 10000 would show up as a tail.
    WriteFile(stale, std::string(10000, 'x'));
    const std::string expected = AppIconFile();
    ASSERT_FALSE(expected.empty());
    for (const fs::path& output : {fresh, stale}) {
        SCOPED_TRACE(output.filename().string());
        const ProcessResult result =
            RunProcess({ProgramPath("make-app-icon").string(), output.string()});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // EXPECT_TRUE on the comparison keeps a mismatch from printing both binary files.
        EXPECT_TRUE(ReadFile(output) == expected);
    }
}

TEST(MakeAppIconTest, RefusesWhatItCannotDo) {
    const TempDir dir;
    const std::string program = ProgramPath("make-app-icon").string();
    // The parent folder is never created, so opening the output fails.
    const fs::path unreachable = dir / "missing" / "Lumvex.ico";
    const struct {
        const char* name;
        std::vector<std::string> argv;
        int exit_code;
        std::string message;
    } cases[] = {
        {"no output named", {program}, 2, "usage: make-app-icon OUTPUT.ico"},
        {"two outputs",
         {program, (dir / "a.ico").string(), (dir / "b.ico").string()},
         2,
         "usage: make-app-icon OUTPUT.ico"},
        {"output in a missing folder",
         {program, unreachable.string()},
         1,
         "make-app-icon: cannot write " + unreachable.string()},
        {"output is a folder",
         {program, dir.path().string()},
         1,
         "make-app-icon: cannot write " + dir.path().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = RunProcess(c.argv);
        EXPECT_EQ(result.exit_code, c.exit_code);
        // A substring search, because the program ends its message with a newline.
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // With two outputs the argument count is wrong, and main returns before it opens either.
    EXPECT_FALSE(fs::exists(dir / "a.ico"));
    EXPECT_FALSE(fs::exists(dir / "b.ico"));
    EXPECT_FALSE(fs::exists(unreachable.parent_path()));
    // The folder survives because WriteWhole returns as soon as opening fails, before its
    // clean-up; std::filesystem::remove would delete an empty folder.
    EXPECT_TRUE(fs::is_directory(dir.path()));
}

}  // namespace
}  // namespace lumvex::appicon
