// Files another program holds open without sharing their deletion (the running game, a
// scanner), on Windows: the engine cannot move or remove them. The apply fails naming the
// file and saying it is in use, puts back what it changed, leaves nothing of its own, and
// applies once the file is let go. The other program is this test, through CreateFileW.
#include <windows.h>
// windows.h's name for DeleteFileA would rename testing::DeleteFile of patch_builder.h.
#undef DeleteFile

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/lumvex_engine.h"
#include "io/io.h"
#include "testsupport/command_line.h"
#include "testsupport/held_file_win32.h"
#include "testsupport/made_patch.h"
#include "testsupport/patch_builder.h"
#include "testsupport/testsupport.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::HeldFile;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;
using Tree = std::map<std::string, std::string>;

// What the engine says, and the installation as it stands at the moment it says it (the
// engine has undone its changes by then, with its own handles still open).
struct Told {
    uint32_t id = 0;
    std::string text;
    Tree tree;
};
std::vector<Told> g_told;
fs::path g_install;

void* RecordWithTree(uint32_t id, void* param) {
    static char go_on[] = "";
    if (id >= LUMVEX_ID_NOTICE_PATCH_FILE && id <= LUMVEX_ID_NOTICE_WRITE) {
        g_told.push_back({id, static_cast<const char*>(param), SnapshotTree(g_install)});
    }
    return go_on;
}

int32_t Apply(const fs::path& patch, const fs::path& install) {
    g_told.clear();
    g_install = install;
    return LumvexApplyPatch(testing::ApplyCommandLine(patch, install).c_str(), RecordWithTree, 1);
}

const Tree kInstalled = {{"a.txt", "a old"}, {"data/game.pak", "game old"}, {"keep.txt", "keep"}};

// Each patch changes a.txt before the held file, so that there is something to undo.
struct Case {
    const char* name;
    std::vector<testing::HandMadeOp> ops;
    Tree after;  // as SnapshotTree gives it
};

std::vector<Case> Cases() {
    return {
        {"replacing the held file",
         {testing::ReplaceFull("a.txt", "a old", "a new"),
          testing::ReplaceFull("data/game.pak", "game old", "game new"),
          testing::AddFile("data/added.txt", "added")},
         {{"a.txt", "a new"},
          {"data/", ""},
          {"data/game.pak", "game new"},
          {"data/added.txt", "added"},
          {"keep.txt", "keep"}}},
        {"deleting the held file",
         {testing::DeleteFile("a.txt", "a old"), testing::DeleteFile("data/game.pak", "game old")},
         {{"data/", ""}, {"keep.txt", "keep"}}},
    };
}

Tree WithFolders(Tree tree) {
    Tree folders;
    for (const auto& [path, content] : tree) {
        for (size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            folders[path.substr(0, slash) + "/"] = "";
        }
    }
    tree.insert(folders.begin(), folders.end());
    return tree;
}

TEST(FilesInUseTest, AHeldFileStopsTheApplyWhichUndoesEverythingAndAppliesOnceItIsLetGo) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path install = dir / "install";
        testing::WriteTree(install, kInstalled);
        WriteFile(dir / "p.lvp", testing::HandMadePatch(c.ops));
        const Tree before = SnapshotTree(install);
        ASSERT_EQ(before, WithFolders(kInstalled));

        HeldFile held(install / "data/game.pak");
        ASSERT_TRUE(held.valid()) << GetLastError();
        EXPECT_EQ(Apply(dir / "p.lvp", install), LUMVEX_RESULT_WRITE_FAILED);
        ASSERT_EQ(g_told.size(), 1u);
        EXPECT_EQ(g_told[0].id, LUMVEX_ID_NOTICE_WRITE);
        EXPECT_EQ(g_told[0].text.rfind("data/game.pak: ", 0), 0u) << g_told[0].text;
        EXPECT_NE(g_told[0].text.find(io::ErrorText(io::kInUseByAnotherProgram)), std::string::npos)
            << g_told[0].text;
        // Already when it says so: no journal, no staging folder, every file as it was.
        EXPECT_EQ(g_told[0].tree, before);
        EXPECT_EQ(SnapshotTree(install), before);

        held.Close();
        EXPECT_EQ(Apply(dir / "p.lvp", install), LUMVEX_RESULT_APPLIED)
            << (g_told.empty() ? "" : g_told[0].text);
        EXPECT_EQ(SnapshotTree(install), c.after);
    }
}

// A file rewritten in place is opened sharing nothing, so that the running game never
// reads a half-written file: while the game holds it, even only to read it, the apply
// fails naming it and leaves everything as it was.
TEST(FilesInUseTest, AFileRewrittenInPlaceIsNotWrittenWhileAnotherProgramHasItOpen) {
    TempDir dir;
    const std::string archive = testing::RandomBytes(1 << 20, 50);
    std::string edited = archive;
    edited.replace(400000, 16, "0123456789abcdef");
    WriteFile(dir / "old/a.txt", "a old");
    WriteFile(dir / "old/data/game.pak", archive);
    WriteFile(dir / "new/a.txt", "a new");
    WriteFile(dir / "new/data/game.pak", edited);
    ASSERT_TRUE(testing::MakeTestPatch(dir / "old", dir / "new", dir / "p.lvp"));
    ASSERT_EQ(testing::InPlaceOperations(dir / "p.lvp"), 1u);
    const fs::path install = dir / "install";
    fs::copy(dir / "old", install, fs::copy_options::recursive);
    const Tree before = SnapshotTree(install);

    HeldFile held(install / "data/game.pak");
    ASSERT_TRUE(held.valid()) << GetLastError();
    EXPECT_EQ(Apply(dir / "p.lvp", install), LUMVEX_RESULT_WRITE_FAILED);
    ASSERT_EQ(g_told.size(), 1u);
    EXPECT_EQ(g_told[0].text.rfind("data/game.pak: ", 0), 0u) << g_told[0].text;
    EXPECT_NE(g_told[0].text.find(io::ErrorText(io::kInUseByAnotherProgram)), std::string::npos)
        << g_told[0].text;
    EXPECT_EQ(g_told[0].tree, before);

    held.Close();
    EXPECT_EQ(Apply(dir / "p.lvp", install), LUMVEX_RESULT_APPLIED)
        << (g_told.empty() ? "" : g_told[0].text);
    EXPECT_EQ(testing::ReadFile(install / "data/game.pak"), edited);
}

// lumvex-pack's apply goes through the same entry point: its exit status says the apply
// failed with the folder unchanged, and its error output names the file and why.
TEST(FilesInUseTest, LumvexPackApplySaysWhichFileIsInUse) {
    const Case c = Cases().front();
    TempDir dir;
    const fs::path install = dir / "install";
    testing::WriteTree(install, kInstalled);
    WriteFile(dir / "p.lvp", testing::HandMadePatch(c.ops));
    const Tree before = SnapshotTree(install);
    HeldFile held(install / "data/game.pak");
    ASSERT_TRUE(held.valid()) << GetLastError();
    const testing::ProcessResult result =
        testing::RunProcess({testing::ProgramPath("lumvex-pack").string(), "apply",
                             (dir / "p.lvp").string(), install.string()});
    EXPECT_EQ(result.exit_code, 9) << result.err;
    EXPECT_NE(result.err.find("data/game.pak: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(io::ErrorText(io::kInUseByAnotherProgram)), std::string::npos)
        << result.err;
    EXPECT_EQ(SnapshotTree(install), before);
}

}  // namespace
}  // namespace lumvex
