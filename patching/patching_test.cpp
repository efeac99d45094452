/*
 * Exercises the engine callback and the building of the engine command line, first piece by piece
 * and then with a real patch. One fixture registers a recording user interface, so a test can
 * compare the exact sequence of calls the callback makes on it. A derived fixture also swaps the
 * engine entry point for a fake that stores the command line and answers with a chosen result. The
 * cancel flag, the registered interface, the entry point and the fake's records are process-wide,
 * so set-up and tear-down have to reset or restore them around each test.
 */
#include "patching/patching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lumvex_engine.h"
#include "testsupport/command_line.h"
#include "testsupport/made_patch.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex {
namespace {

using testing::ApplyCommandLine;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

// Records what the callback asked of the user interface.
class RecordingUi : public IPatchUi {
  public:
    void InitProgress(int32_t total) override { events.push_back("init " + std::to_string(total)); }
    void StepProgress() override { events.push_back("step"); }
    void ShowEngineNotification(const char* caption) override {
        events.push_back(std::string("notify ") + caption);
    }
    void ProcessPendingEvents() override {
        events.push_back("pump");
        // RtPatchCallback reads the flag before it pumps, so the call that sets it here still
        // returns the empty text. The engine gets null only from its next callback.
        if (cancel_when_pumped) {
            g_bCancelPatch = true;  // as the dialog's close box does from inside the pump
        }
    }
    std::vector<std::string> events;
    bool cancel_when_pumped = false;
};

class PatchingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_bCancelPatch = false;
        SetPatchUi(&ui);
    }
    // The registered pointer refers to a member of this fixture, so it must be cleared before the
    // fixture is destroyed. The flag is reset because a test may end with it set.
    void TearDown() override {
        SetPatchUi(nullptr);
        g_bCancelPatch = false;
    }
    RecordingUi ui;
};

TEST_F(PatchingTest, CallbackHandlesTheIdThenTheCancelRequest) {
    int32_t total = 7;
    int32_t zero = 0;
    char text[] = "disk full: data/a.pak";
    // Ids 0, 5, 7 and 100 carry a valid text to show that the id, not the parameter, decides
    // whether anything is shown.
    const struct {
        uint32_t id;
        void* param;
        bool cancelled;
        std::vector<std::string> events;
    } cases[] = {
        {LUMVEX_ID_STEP_TOTAL, &total, false, {"init 7", "pump"}},
        {LUMVEX_ID_STEP_TOTAL, &zero, false, {"init 0", "pump"}},
        {LUMVEX_ID_STEP, nullptr, false, {"step", "pump"}},
        {LUMVEX_ID_NOTICE_PATCH_FILE, text, false, {"notify disk full: data/a.pak", "pump"}},
        {LUMVEX_ID_NOTICE_WRITE, text, false, {"notify disk full: data/a.pak", "pump"}},
        {0, text, false, {"pump"}},
        {5, text, false, {"pump"}},
        {7, text, false, {"pump"}},
        {100, text, false, {"pump"}},
        // After a cancel request the id is still handled, but nothing is dispatched.
        {LUMVEX_ID_NOTICE_DISK_SPACE, text, true, {"notify disk full: data/a.pak"}},
        {LUMVEX_ID_STEP, nullptr, true, {"step"}},
        {LUMVEX_ID_HEARTBEAT, nullptr, true, {}},
    };
    for (const auto& c : cases) {
        // The recorder is shared by all rows, so events left from one row would fail the next
        // comparison.
        ui.events.clear();
        g_bCancelPatch = c.cancelled;
        void* result = RtPatchCallback(c.id, c.param);
        EXPECT_EQ(ui.events, c.events) << "id " << c.id;
        if (c.cancelled) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(static_cast<const char*>(result), "");
        }
    }
}

// The command lines the fake engine was given, and the result it answers with.
std::vector<std::string> g_commandLines;
int32_t g_engineResult = 0;

// Copies the command line, because the caller's buffer is local to ApplyRtPatch. The callback is
// compared but not invoked, so no interface events arise here.
int32_t RecordingEngine(const char* commandLine, void* (*callback)(uint32_t, void*),
                        uint32_t waitFlag) {
    g_commandLines.push_back(commandLine);
    EXPECT_EQ(callback, &RtPatchCallback);
    EXPECT_EQ(waitFlag, 1u);
    return g_engineResult;
}

class CommandLineTest : public PatchingTest {
  protected:
    void SetUp() override {
        PatchingTest::SetUp();
        previous = SetPatchEntryPointForTesting(&RecordingEngine);
        g_commandLines.clear();
        g_engineResult = 0;
    }
    // Puts the earlier entry point back so that later tests using the base fixture reach it and
    // not the fake.
    void TearDown() override {
        SetPatchEntryPointForTesting(previous);
        PatchingTest::TearDown();
    }
    PatchEntryPoint previous = nullptr;
};

// ApplyRtPatch takes the folder first, but the command line names the patch first; swapped
// arguments would fail here. The second call adds non-ASCII text and a space inside a path.
TEST_F(CommandLineTest, PatchFileFirstThenInstallationFolder) {
    EXPECT_TRUE(ApplyRtPatch(u"/games/KavoraOnline", u"/games/KavoraOnline/Patch/p1.lvp"));
    EXPECT_TRUE(ApplyRtPatch(u"/遊戲/安裝", u"/遊戲/安裝/更新 1/p.lvp"));
    EXPECT_EQ(g_commandLines,
              (std::vector<std::string>{
                  ApplyCommandLine("/games/KavoraOnline/Patch/p1.lvp", "/games/KavoraOnline"),
                  ApplyCommandLine(text::PathFromUtf8("/遊戲/安裝/更新 1/p.lvp"),
                                   text::PathFromUtf8("/遊戲/安裝"))}));
}

TEST_F(CommandLineTest, OnlyZeroIsSuccess) {
    // Positive and negative values are both tried, so a check such as "not negative" would not
    // pass.
    for (const int32_t result : {1, -1, 2, 0x7FFFFFFF}) {
        g_engineResult = result;
        EXPECT_FALSE(ApplyRtPatch(u"/game", u"/game/patch/p.lvp")) << result;
    }
}

TEST_F(CommandLineTest, PathsThatCannotBeExpressedNeverReachTheEngine) {
    const std::u16string fits_alone(4095, u'a');      // 4095 bytes + zero: converts
    const std::u16string too_long(4096, u'a');        // 4096 bytes + zero: does not
    const std::u16string wide_too_long(1366, u'更');  // 3 bytes each: 4098 bytes
    const std::u16string lone_surrogate(1, char16_t(0xDC00));
    // Each row trips one check. For example, 4095 bytes plus the zero just fill the 4096-byte
    // conversion buffer, but with "/p" and 8 more characters the line needs 4105, over the 1024
    // limit.
    const struct {
        std::u16string install, patch;
    } refused[] = {
        {too_long, u"/p"},
        {u"/game", too_long},
        {wide_too_long, u"/p"},
        {lone_surrogate, u"/p"},
        {u"/game", u"/game/pa\"tch/p.lvp"},
        {u"/ga\" \"/etc", u"/p"},
        {fits_alone, u"/p"},                                     // converts, line too long
        {std::u16string(500, u'a'), std::u16string(516, u'b')},  // 1024 + zero
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(ApplyRtPatch(r.install, r.patch));
    }
    // Must come before the accepted call below, which records a line.
    EXPECT_TRUE(g_commandLines.empty());
    // The longest command line that fits: 1015 bytes of paths + 8 + zero = 1024.
    EXPECT_TRUE(ApplyRtPatch(std::u16string(500, u'a'), std::u16string(515, u'b')));
    ASSERT_EQ(g_commandLines.size(), 1u);
    // The size leaves out the terminating zero: 515 + 500 + 8 = 1023, so nothing was cut off.
    EXPECT_EQ(g_commandLines[0].size(), 1023u);
}

// The real engine, with a patch made by the real builder.
TEST_F(PatchingTest, AppliesARealPatchAndReportsProgress) {
    TempDir work;
    // The two trees differ in three ways: text inserted in the middle of a large file, one file
    // removed and one added.
    WriteFile(work / "old/data/a.txt", std::string(200000, 'a'));
    WriteFile(work / "old/gone.txt", "bye");
    WriteFile(work / "new/data/a.txt",
              std::string(100000, 'a') + "changed" + std::string(100000, 'a'));
    WriteFile(work / "new/added.txt", "hello");
    const std::string patch = (work / "p.lvp").string();
    ASSERT_TRUE(testing::MakeTestPatch(work / "old", work / "new", patch));

    const std::string install = (work / "old").string();
    // Widens byte by byte, which gives correct UTF-16 only while the temporary path is ASCII.
    const std::u16string install16(install.begin(), install.end());
    const std::u16string patch16(patch.begin(), patch.end());
    ASSERT_TRUE(ApplyRtPatch(install16, patch16));
    EXPECT_EQ(SnapshotTree(work / "old"), SnapshotTree(work / "new"));
    ASSERT_FALSE(ui.events.empty());
    // A result of 0 means the first event starts with "init ", so the total arrived before any
    // step.
    EXPECT_EQ(ui.events.front().rfind("init ", 0), 0u);
    EXPECT_NE(std::find(ui.events.begin(), ui.events.end(), "step"), ui.events.end());

    // Cancelled from inside the pump: the engine gives up and the tree stays as it was.
    WriteFile(work / "other/data/a.txt", std::string(200000, 'a'));
    // The first run changed "old" in place, so the cancelled run needs a fresh tree with the same
    // starting content.
    WriteFile(work / "other/gone.txt", "bye");
    const auto before = SnapshotTree(work / "other");
    ui.cancel_when_pumped = true;
    const std::string other = (work / "other").string();
    EXPECT_FALSE(ApplyRtPatch(std::u16string(other.begin(), other.end()), patch16));
    EXPECT_EQ(SnapshotTree(work / "other"), before);
}

}  // namespace
}  // namespace lumvex
