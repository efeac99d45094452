// Patches whose paths a Windows file system cannot hold as one file of their own, applied
// through the engine's C entry point to a real folder. On Windows the engine refuses each
// before it writes anything; elsewhere it applies them as they were made. The patches are
// put together by hand, as such names cannot be written to disk on Windows to make them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/apply/windows_names_check.h"
#include "engine/lumvex_engine.h"
#include "testsupport/command_line.h"
#include "testsupport/engine_notices.h"
#include "testsupport/patch_builder.h"
#include "testsupport/testsupport.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::AddFile;
using testing::g_engine_notices;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;
using Tree = std::map<std::string, std::string>;

// Every case starts from this installation.
const Tree kInstalled = {{"Readme.txt", "old readme"}, {"keep.txt", "keep"}};

int32_t Apply(const fs::path& patch, const fs::path& install) {
    g_engine_notices.clear();
    return LumvexApplyPatch(testing::ApplyCommandLine(patch, install).c_str(),
                            testing::RecordEngineNotices, 1);
}

TEST(WindowsNamesApplyTest, PathsWindowsCannotHoldAreRefusedThereBeforeAnythingIsWritten) {
    const struct {
        const char* name;
        std::vector<testing::HandMadeOp> ops;
        const char* names;  // the path the refusal names
        Tree added;         // what the patch adds where it applies
    } cases[] = {
        {"a device name", {AddFile("con.txt", "c")}, "con.txt", {{"con.txt", "c"}}},
        {"a trailing dot", {AddFile("notes.", "n")}, "notes.", {{"notes.", "n"}}},
        {"a ':' name", {AddFile("a:b.txt", "s")}, "a:b.txt", {{"a:b.txt", "s"}}},
        {"a case clash inside the patch",
         {AddFile("Data.txt", "1"), AddFile("data.txt", "2")},
         "data.txt",
         {{"Data.txt", "1"}, {"data.txt", "2"}}},
        {"a case clash with an installed file",
         {AddFile("README.TXT", "new readme")},
         "README.TXT",
         {{"README.TXT", "new readme"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path install = dir / "install";
        testing::WriteTree(install, kInstalled);
        WriteFile(dir / "p.lvp", testing::HandMadePatch(c.ops));
        const Tree before = SnapshotTree(install);
        const int32_t result = Apply(dir / "p.lvp", install);
        if (apply::RefusesWindowsNames()) {
            EXPECT_EQ(result, LUMVEX_RESULT_MISMATCH);
            ASSERT_EQ(g_engine_notices.size(), 1u);
            EXPECT_EQ(g_engine_notices[0].id, LUMVEX_ID_NOTICE_INSTALLATION);
            EXPECT_EQ(g_engine_notices[0].text.rfind(std::string(c.names) + ": ", 0), 0u)
                << g_engine_notices[0].text;
            // Byte for byte as before, and no journal or staging folder of the engine's.
            EXPECT_EQ(SnapshotTree(install), before);
        } else {
            EXPECT_EQ(result, LUMVEX_RESULT_APPLIED);
            EXPECT_TRUE(g_engine_notices.empty()) << g_engine_notices[0].text;
            Tree after = before;
            after.insert(c.added.begin(), c.added.end());
            EXPECT_EQ(SnapshotTree(install), after);
        }
    }
}

// A rename by letter case (the old name deleted, the new one added, as the builder makes
// it) is no clash: it applies on every platform, leaves the new name alone, and applies
// again without change. Both with new content and with the same content: on Windows the
// engine must not mistake the old name for the new file.
TEST(WindowsNamesApplyTest, ARenameByLetterCaseApplies) {
    for (const char* content : {"new readme", "old readme"}) {
        SCOPED_TRACE(content);
        TempDir dir;
        const fs::path install = dir / "install";
        testing::WriteTree(install, kInstalled);
        WriteFile(dir / "p.lvp",
                  testing::HandMadePatch({testing::DeleteFile("Readme.txt", "old readme"),
                                          AddFile("README.txt", content)}));
        const Tree after = {{"README.txt", content}, {"keep.txt", "keep"}};
        for (const char* run : {"first", "again"}) {
            SCOPED_TRACE(run);
            EXPECT_EQ(Apply(dir / "p.lvp", install), LUMVEX_RESULT_APPLIED)
                << (g_engine_notices.empty() ? "" : g_engine_notices[0].text);
            EXPECT_EQ(SnapshotTree(install), after);
        }
    }
}

}  // namespace
}  // namespace lumvex
