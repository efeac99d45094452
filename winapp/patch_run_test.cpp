// A press of Patch in the real window, on a small installation in a temporary folder,
// with patches made by the real builder and applied by the real engine.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/lumvex_engine.h"
#include "patching/patching.h"
#include "testsupport/made_patch.h"
#include "testsupport/message_texts.h"
#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"
#include "winapp/resource.h"
#include "winapp/testing/patcher_fixture.h"
#include "winapp/winapp.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramBox;
using testing::Shown;
using testing::SnapshotTree;
using testing::WriteFile;
using testing::WriteTree;
using Files = std::map<std::string, std::string>;  // a tree of files, as SnapshotTree gives it

// Three versions of a small game: 1.0.1 changes a.pak and adds b.pak, 1.0.2 changes
// c.pak and removes b.pak.
const Files kVersion100 = {{"KVO.exe", "game"},
                           {"KVOLauncher.exe", "launcher"},
                           {"data/a.pak", std::string(30000, 'a')},
                           {"data/c.pak", std::string(30000, 'c')}};
Files Version101() {
    Files t = kVersion100;
    t["data/a.pak"] = std::string(15000, 'a') + "one" + std::string(15000, 'a');
    t["data/b.pak"] = "new in 1.0.1";
    return t;
}
Files Version102() {
    Files t = Version101();
    t["data/c.pak"] = std::string(15000, 'c') + "two" + std::string(15000, 'c');
    t.erase("data/b.pak");
    return t;
}

// The fixture's installation replaced by version 1.0.0 of the small game, with the
// patches to 1.0.1 and 1.0.2 in its package.
class WinPatchRunTest : public testing::PatcherTest {
  protected:
    WinPatchRunTest() {
        WriteTree(dir / "v100", kVersion100);
        WriteTree(dir / "v101", Version101());
        WriteTree(dir / "v102", Version102());
        testing::MakeTestPatch(dir / "v100", dir / "v101", package / "client_1.0.1.lvp");
        testing::MakeTestPatch(dir / "v101", dir / "v102", package / "client_1.0.2.lvp");
        WriteTree(install, kVersion100);
        WriteFile(install / "CurrentPatchVer.XML",
                  testing::InstalledVersionXml("1.0.0", "2026/11/01"));
        WriteFile(package / "PatchVerList.XML",
                  testing::PatchListXml(
                      "1.0.0", testing::ListedPatchXml("1.0.1", "client_1.0.1.lvp", "d101") +
                                   testing::ListedPatchXml("1.0.2", "client_1.0.2.lvp", "d102")));
    }

    // The game's files: the installation without its version file and the package.
    Files GameFiles() const {
        Files files = SnapshotTree(install);
        std::erase_if(files, [](const auto& entry) {
            return entry.first == "CurrentPatchVer.XML" || entry.first.starts_with("patch") ||
                   entry.first == "data/";
        });
        return files;
    }

    // The installed client version and date, as the version file now holds them.
    std::pair<std::u16string, std::u16string> Installed() const {
        CPatchVerInfo info;
        EXPECT_TRUE(LoadCurPatchVer(info, u"../CurrentPatchVer.XML"));
        return {info.m_ClientVer.strVer, info.m_strClientDate};
    }

    // Runs the program and clicks Patch once the dialog is ready.
    void RunAndPressPatch() {
        bool pressed = false;
        RunProgram([&](CLumvexDlg& dialog) {
            const HWND patch = GetDlgItem(dialog.GetSafeHwnd(), IDC_PATCH_BUTTON);
            ASSERT_TRUE(IsWindowEnabled(patch));
            // Returns once the whole run has.
            SendMessageW(patch, BM_CLICK, 0, 0);
            EXPECT_FALSE(IsWindowEnabled(patch));
            pressed = true;
        });
        EXPECT_TRUE(pressed);
    }
};

TEST_F(WinPatchRunTest, AppliesTheWholeChainAndRecordsEachPatch) {
    RunAndPressPatch();
    EXPECT_EQ(shown, (std::vector<Shown>{ProgramBox(testing::kUpdateDoneMessage)}));
    EXPECT_EQ(GameFiles(), Version102());
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.2"), std::u16string(u"d102")));
    EXPECT_FALSE(g_bCancelPatch);
}

TEST_F(WinPatchRunTest, AFailingPatchShowsTheEnginesNoticeThenFailedAndKeepsTheLastVersion) {
    WriteFile(install / "data/c.pak", "modified by the player");  // needed by 1.0.2 only
    RunAndPressPatch();
    // The engine's own notice first (its text as the caption, no owner), then the run's.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, testing::kUpdateFailMessage);
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_OK));
    EXPECT_FALSE(shown[0].owned_by_main_window);
    EXPECT_NE(shown[0].caption.find(u"c.pak"), std::u16string::npos);
    EXPECT_EQ(shown[1], ProgramBox(testing::kUpdateFailMessage));
    Files expected = Version101();
    expected["data/c.pak"] = "modified by the player";
    EXPECT_EQ(GameFiles(), expected);
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.1"), std::u16string(u"d101")));
}

// The engine, but the player presses Escape in the dialog just before each patch.
int32_t EscapeThenApply(const char* command_line, LumvexCallback callback, uint32_t wait) {
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(testing::MainWindow(), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    return LumvexApplyPatch(command_line, callback, wait);
}

// Escape reaches the window while the engine works (the run dispatches messages from the
// engine's callback) and must not end the run: only the close box cancels.
TEST_F(WinPatchRunTest, EscapeDuringAPatchDoesNothing) {
    const PatchEntryPoint previous = SetPatchEntryPointForTesting(&EscapeThenApply);
    RunAndPressPatch();
    SetPatchEntryPointForTesting(previous);
    EXPECT_FALSE(g_bCancelPatch);
    EXPECT_EQ(shown, (std::vector<Shown>{ProgramBox(testing::kUpdateDoneMessage)}));
    EXPECT_EQ(GameFiles(), Version102());
}

// The engine, but the player closes the window just before each patch.
int32_t CloseThenApply(const char* command_line, LumvexCallback callback, uint32_t wait) {
    PostMessageW(testing::MainWindow(), WM_CLOSE, 0, 0);
    return LumvexApplyPatch(command_line, callback, wait);
}

// The close box during a patch cancels it: the patch is undone, nothing recorded, and
// the run ends with no message.
TEST_F(WinPatchRunTest, TheCloseBoxDuringAPatchCancelsItWithNoMessage) {
    const PatchEntryPoint previous = SetPatchEntryPointForTesting(&CloseThenApply);
    RunAndPressPatch();
    SetPatchEntryPointForTesting(previous);
    EXPECT_TRUE(g_bCancelPatch);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(GameFiles(), kVersion100);
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.0"), std::u16string(u"2026/11/01")));
}

}  // namespace
}  // namespace lumvex
