// The patch run on real installations in temporary folders, with patches made by the real
// builder and applied by the real engine, behind a user interface that records what the
// player would see. The windows' own tests drive the same run through their dialogs.
#include "patchrun/patch_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "patchrun/messages.h"
#include "patchrun/startup.h"
#include "testsupport/hidden_mark.h"
#include "testsupport/made_patch.h"
#include "testsupport/message_texts.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"
#include "text/paths.h"
#include "text/utf.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::kUpdateDoneMessage;
using testing::kUpdateFailMessage;
using Tree = std::map<std::string, std::string>;

// What a player would have seen, in order: the run's messages, the engine's notices
// (marked "notice: "), and how far the bar got.
class RecordingUi final : public IRunUi {
  public:
    void InitProgress(int32_t total) override { totals.push_back(total); }
    void StepProgress() override { ++steps; }
    void ShowEngineNotification(const char* caption) override {
        shown.push_back(u"notice: " + text::ToUtf16(caption).value_or(u"?"));
    }
    void ProcessPendingEvents() override {
        if (cancel_at_event != 0 && ++events == cancel_at_event) {
            g_bCancelPatch = true;  // the close box, pressed during a patch
        }
    }
    void ShowMessage(const std::u16string& text) override { shown.push_back(text); }

    std::vector<std::u16string> shown;
    std::vector<int32_t> totals;
    long steps = 0;
    long cancel_at_event = 0;  // which pending-events call the player cancels at; 0: never
    long events = 0;
};

const Tree kVersion100 = {{"KVO.exe", "game"},
                          {"KVOLauncher.exe", "launcher"},
                          {"data/a.pak", std::string(30000, 'a')},
                          {"data/c.pak", std::string(30000, 'c')}};
Tree Version101() {
    Tree tree = kVersion100;
    tree["data/a.pak"] = std::string(15000, 'a') + "one" + std::string(15000, 'a');
    tree["data/b.pak"] = "new in 1.0.1";
    return tree;
}
Tree Version102() {
    Tree tree = Version101();
    tree["data/c.pak"] = std::string(15000, 'c') + "two" + std::string(15000, 'c');
    tree.erase("data/b.pak");
    return tree;
}

// An installation at 1.0.0 with a package of two patches, 1.0.1 and 1.0.2, in a folder
// named in Chinese (a path the system's code page cannot always hold).
class PatchRunTest : public ::testing::Test {
  protected:
    PatchRunTest() {
        testing::WriteTree(dir / "v100", kVersion100);
        testing::WriteTree(dir / "v101", Version101());
        testing::WriteTree(dir / "v102", Version102());
        fs::create_directories(package);
        testing::MakeTestPatch(dir / "v100", dir / "v101", package / "client_1.0.1.lvp");
        testing::MakeTestPatch(dir / "v101", dir / "v102", package / "client_1.0.2.lvp");
        testing::WriteTree(install, kVersion100);
        testing::WriteFile(install / kCurVerFileName,
                           testing::InstalledVersionXml("1.0.0", "2026/11/01"));
        testing::WriteFile(
            package / kPatchListFileName,
            testing::PatchListXml(
                "1.0.0", testing::ListedPatchXml("1.0.1", "client_1.0.1.lvp", "d101") +
                             testing::ListedPatchXml("1.0.2", "client_1.0.2.lvp", "d102")));
        g_bCancelPatch = false;
    }
    ~PatchRunTest() override { g_bCancelPatch = false; }

    static std::u16string Wide(const fs::path& path) {
        return text::ToUtf16(text::Utf8Of(path)).value_or(u"");
    }

    // Start-up as the patcher makes it, then the run.
    RunResult Run() {
        const RunPlaces places{Wide(package), Wide(install)};
        Startup startup = StartUp(places);
        EXPECT_EQ(startup.status, StartupStatus::kReady);
        if (startup.status != StartupStatus::kReady) {
            return {};
        }
        catalogue = std::move(startup.catalogue);
        const ScopedPatchUi registered(&ui);
        return RunPatchChain(*catalogue, places, ui);
    }

    // The game's files: the installation without its version file, the package and the
    // run lock's file.
    Tree GameFiles() const {
        Tree files = testing::SnapshotTree(install);
        std::erase_if(files, [](const auto& entry) {
            return entry.first == kCurVerFileName || entry.first.starts_with("patch") ||
                   entry.first.starts_with(".lumvex");
        });
        return files;
    }

    std::u16string InstalledVersion() const {
        CPatchVerInfo info;
        EXPECT_TRUE(LoadCurPatchVer(info, Wide(install / kCurVerFileName)));
        return info.m_ClientVer.strVer + u" " + info.m_strClientDate;
    }

    static std::vector<std::u16string> Versions(const RunResult& result) {
        std::vector<std::u16string> versions;
        for (const SPatchEntry* entry : result.recorded) {
            versions.push_back(entry->ver.strVer);
        }
        return versions;
    }

    testing::TempDir dir;
    const fs::path install = dir / text::PathFromUtf8("遊戲");
    const fs::path package = install / "patch";
    RecordingUi ui;
    std::unique_ptr<CPatchVerInfo> catalogue;
};

TEST_F(PatchRunTest, AppliesTheChainAndRecordsEachPatchInAHiddenVersionFile) {
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::kDone);
    EXPECT_EQ(Versions(result), (std::vector<std::u16string>{u"1.0.1", u"1.0.2"}));
    EXPECT_EQ(ui.shown, std::vector<std::u16string>{kUpdateDoneMessage});
    EXPECT_EQ(GameFiles(), testing::SnapshotTree(dir / "v102"));
    EXPECT_EQ(InstalledVersion(), u"1.0.2 d102");
    EXPECT_EQ(testing::MarkedHiddenAlone(install / kCurVerFileName), true);
    // The engine's progress reached the window, one total per patch.
    EXPECT_EQ(ui.totals.size(), 2u);
    EXPECT_GT(ui.steps, 0);
}

TEST_F(PatchRunTest, AFailingPatchEndsTheRunWithTheLastRecordedVersion) {
    // 1.0.1 leaves c.pak alone; 1.0.2 finds it is not the file it was made from.
    testing::WriteFile(install / "data/c.pak", "changed by the player");
    Tree before_second = Version101();
    before_second["data/c.pak"] = "changed by the player";
    testing::WriteTree(dir / "expected", before_second);

    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::kFailed);
    EXPECT_EQ(result.failure, RunFailure::kApply);
    ASSERT_NE(result.failed, nullptr);
    EXPECT_EQ(result.failed->ver.strVer, u"1.0.2");
    EXPECT_EQ(Versions(result), std::vector<std::u16string>{u"1.0.1"});
    // The engine's notice first, then the run's own message.
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_TRUE(ui.shown[0].starts_with(u"notice: ")) << text::ToUtf8(ui.shown[0]).value_or("");
    EXPECT_EQ(ui.shown[1], kUpdateFailMessage);
    EXPECT_EQ(GameFiles(), testing::SnapshotTree(dir / "expected"));
    EXPECT_EQ(InstalledVersion(), u"1.0.1 d101");
}

TEST_F(PatchRunTest, AVersionFileThatCannotBeRewrittenFailsTheRunAfterThatPatch) {
    testing::SeamWrapper seam([](const testing::SeamCallArgs& call) {
        const bool version_file =
            std::string_view(call.name).find(kCurVerFileName) != std::string_view::npos;
        return call.call == testing::seam::kRename && version_file ? EACCES : testing::kRunRealCall;
    });
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::kFailed);
    EXPECT_EQ(result.failure, RunFailure::kRecord);
    ASSERT_NE(result.failed, nullptr);
    EXPECT_EQ(result.failed->ver.strVer, u"1.0.1");
    EXPECT_TRUE(result.recorded.empty());
    EXPECT_EQ(ui.shown, std::vector<std::u16string>{kUpdateFailMessage});
    // One patch ahead of its version file, and no further: the next run applies 1.0.1
    // again, which finds its work done.
    EXPECT_EQ(GameFiles(), testing::SnapshotTree(dir / "v101"));
    EXPECT_EQ(InstalledVersion(), u"1.0.0 2026/11/01");
}

TEST_F(PatchRunTest, ACancelDuringAPatchUndoesItSilently) {
    ui.cancel_at_event = 1;
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::kCancelled);
    EXPECT_TRUE(result.recorded.empty());
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(GameFiles(), testing::SnapshotTree(dir / "v100"));
    EXPECT_EQ(InstalledVersion(), u"1.0.0 2026/11/01");
}

TEST_F(PatchRunTest, AVersionFileChangedSinceStartUpStopsTheRunBeforeAnyChange) {
    const RunPlaces places{Wide(package), Wide(install)};
    Startup startup = StartUp(places);
    ASSERT_EQ(startup.status, StartupStatus::kReady);
    // Another run moved the installation on meanwhile.
    testing::WriteFile(install / kCurVerFileName,
                       testing::InstalledVersionXml("1.0.1", "2026/11/16"));
    const ScopedPatchUi registered(&ui);
    const RunResult result = RunPatchChain(*startup.catalogue, places, ui);
    EXPECT_EQ(result.end, RunEnd::kFailed);
    EXPECT_EQ(result.failure, RunFailure::kStart);
    EXPECT_EQ(ui.shown, std::vector<std::u16string>{kUpdateFailMessage});
    EXPECT_EQ(GameFiles(), testing::SnapshotTree(dir / "v100"));
}

}  // namespace
}  // namespace lumvex
