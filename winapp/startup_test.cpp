// The start-up checks as the Win32 window makes them, on the shared table of cases
// (testsupport/startup_cases.h), in real installations in temporary folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patching/patching.h"
#include "testsupport/startup_cases.h"
#include "testsupport/testsupport.h"
#include "text/utf.h"
#include "winapp/resource.h"
#include "winapp/testing/patcher_fixture.h"
#include "winapp/winapp.h"

namespace lumvex {
namespace {

using testing::ProgramBox;
using testing::Shown;
using testing::SnapshotTree;
using testing::StartupAccepted;
using testing::StartupRefusal;

// Runs each shared start-up case against the real window, in an installation the fixture lays out.
// Refusal cases go first through the application object, then through a dialog driven by hand, so
// its state can be read between creation, loop and destruction. Accepted cases are checked from
// inside the modal loop, which they then cancel. Both compare the folder tree before and after.
class WinRefusalTest : public testing::PatcherTest,
                       public ::testing::WithParamInterface<StartupRefusal> {};

TEST_P(WinRefusalTest, ShowsItsOneMessageThenTheLoopEndsWithNothingWritten) {
    GetParam().spoil(install);
    // Taken after the spoiling, so only what the program itself changes can make the trees differ.
    const auto before = SnapshotTree(dir.path());

    RunProgram();
    EXPECT_EQ(shown, (std::vector<Shown>{ProgramBox(GetParam().message)}));
    // The fixture starts the flag false and OnCancel sets it, so false here means the loop did not
    // end by cancelling.
    EXPECT_FALSE(g_bCancelPatch);
    EXPECT_EQ(SnapshotTree(dir.path()), before);

    // The same refusal seen from the dialog: Patch is off, the catalogue exists from the
    // patch list on, and the quit message, not the cancel command, ends the loop.
    shown.clear();
    CLumvexDlg dialog(testing::App().RunUi());
    ASSERT_TRUE(dialog.Create());
    // Only the count is compared: this dialog is not the application's main window, so its box is
    // recorded with owned_by_main_window false and would not equal ProgramBox.
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog.GetSafeHwnd(), IDC_PATCH_BUTTON)));
    EXPECT_EQ(dialog.GetPatchVerInfo() != nullptr, GetParam().makes_catalogue);
    // A loop the guard has to stop also returns kQuitResult; only the failure the guard adds tells
    // the two apart.
    testing::HangGuard guard;
    EXPECT_EQ(dialog.RunModalLoop(), CLumvexDlg::kQuitResult);
    EXPECT_FALSE(g_bCancelPatch);
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.GetPatchVerInfo(), nullptr);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(WinStartUpChecks, WinRefusalTest,
                         ::testing::ValuesIn(testing::StartupRefusals()),
                         [](const ::testing::TestParamInfo<StartupRefusal>& info) {
                             // gtest needs these suffixes unique within the suite and made of
                             // letters, digits or underscores.
                             return std::string(info.param.name);
                         });

class WinReadyTest : public testing::PatcherTest,
                     public ::testing::WithParamInterface<StartupAccepted> {};

TEST_P(WinReadyTest, EnablesPatchWithTheFocusAndWaitsWithTheCatalogueLoaded) {
    testing::WriteStartupInstalled(install, GetParam().installed);
    testing::WriteStartupList(install, GetParam().baseline);
    const auto before = SnapshotTree(dir.path());
    // Set near the lambda's end, so an early return from ASSERT_NE leaves it false and the test
    // fails.
    bool was_ready = false;
    RunProgram([&](CLumvexDlg& dialog) {
        const HWND patch = GetDlgItem(dialog.GetSafeHwnd(), IDC_PATCH_BUTTON);
        EXPECT_TRUE(IsWindowVisible(dialog.GetSafeHwnd()));
        EXPECT_TRUE(IsWindowEnabled(patch));
        EXPECT_EQ(GetFocus(), patch);
        const CPatchVerInfo* const info = dialog.GetPatchVerInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(text::ToUtf8(info->m_ClientVer.strVer), GetParam().installed);
        EXPECT_EQ(info->m_DiffList.size(), 2u);
        was_ready = true;
        // Ends the loop, as RunProgram requires of its callback. This sets g_bCancelPatch, which
        // the fixture's destructor clears again.
        dialog.OnCancel();
    });
    EXPECT_TRUE(was_ready);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(SnapshotTree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(WinStartUpChecks, WinReadyTest,
                         ::testing::ValuesIn(testing::StartupAcceptedCases()),
                         [](const ::testing::TestParamInfo<StartupAccepted>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumvex
