// The patch run on real installations in temporary folders, with patches made by the
// real lumvex-pack and applied by the real engine, under Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/test_application.h"
#include "engine/lumvex_engine.h"
#include "testsupport/testsupport.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::HangGuard;
using testing::ProgramPath;
using testing::ReadFile;
using testing::RunProcess;
using testing::Shown;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

using Tree = std::map<std::string, std::string>;

const std::u16string kUpdateFail = u"更新失敗。請按Launcher上的檔案比對鍵。";
const std::u16string kUpdateDone = u"更新完畢。";

// Three versions of a small game: 1.0.1 changes a.pak and adds b.pak, 1.0.2 changes
// c.pak and removes b.pak.
const Tree kVersion100 = {{"KVO.exe", "game"},
                          {"KVOLauncher.exe", "launcher"},
                          {"data/a.pak", std::string(30000, 'a')},
                          {"data/c.pak", std::string(30000, 'c')}};
Tree Version101() {
    Tree t = kVersion100;
    t["data/a.pak"] = std::string(15000, 'a') + "one" + std::string(15000, 'a');
    t["data/b.pak"] = "new in 1.0.1";
    return t;
}
Tree Version102() {
    Tree t = Version101();
    t["data/c.pak"] = std::string(15000, 'c') + "two" + std::string(15000, 'c');
    t.erase("data/b.pak");
    return t;
}

void WriteTree(const fs::path& root, const Tree& tree) {
    fs::create_directories(root);
    for (const auto& [path, content] : tree) {
        WriteFile(root / path, content);
    }
}

class PatchRunTest : public ::testing::Test {
protected:
    PatchRunTest() {
        fs::create_directories(package);
        WriteTree(dir / "v100", kVersion100);
        WriteTree(dir / "v101", Version101());
        WriteTree(dir / "v102", Version102());
        MakePatch("v100", "v101", "client_1.0.1.lvp");
        MakePatch("v101", "v102", "client_1.0.2.lvp");
        WriteTree(install, kVersion100);
        WriteInstalled("1.0.0", "2026/11/01");
        WriteList("client_1.0.1.lvp");
        fs::current_path(package);
        previous_presenter_ =
            SetMessageBoxPresenter([this](QWidget*, const QString& caption, const QString& text,
                                          QMessageBox::Icon, Qt::WindowModality) {
                shown.push_back({caption.toStdU16String(), text.toStdU16String()});
            });
        g_bCancelPatch = false;
    }
    ~PatchRunTest() override {
        SetMessageBoxPresenter(previous_presenter_);
        fs::current_path(previous_folder_);
        g_bCancelPatch = false;
    }

    void MakePatch(const std::string& from, const std::string& to, const std::string& name) {
        const auto made =
            RunProcess({ProgramPath("lumvex-pack").string(), "make", (dir / from).string(),
                        (dir / to).string(), (package / name).string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    void WriteInstalled(const std::string& ver, const std::string& date) {
        WriteFile(install / "CurrentPatchVer.XML",
                  "<?xml version=\"1.0\" encoding = \"UTF-8\"?>\n<Version><Client Ver=\"" + ver +
                      "\" Date=\"" + date + "\"/><Launcher Ver=\"1.0.0\"/></Version>\n");
    }
    void WriteList(const std::string& first_patch_file) {
        WriteFile(package / "PatchVerList.XML",
                  "<PatchList><ClientFullRtPatch><Data Ver=\"1.0.0\" PatchFile=\"full.lvp\"/>"
                  "</ClientFullRtPatch><LauncherFullRtPatch><Data Ver=\"1.0.0\" "
                  "PatchFile=\"lfull.lvp\"/></LauncherFullRtPatch><ClientDiffRtPatch>"
                  "<Data Ver=\"1.0.1\" PatchFile=\"" +
                      first_patch_file +
                      "\" Date=\"d101\"/>"
                      "<Data Ver=\"1.0.2\" PatchFile=\"client_1.0.2.lvp\" Date=\"d102\"/>"
                      "</ClientDiffRtPatch></PatchList>");
    }

    // The game's files: the installation without its version file and the package.
    Tree GameFiles() const {
        Tree files = SnapshotTree(install);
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

    // Runs the program as main does and presses Patch once the dialog is Ready.
    // `before_press` runs inside the modal loop just before the press.
    void RunAndPressPatch(const std::function<void(CLumvexDlg&)>& before_press = {}) {
        CLumvexApp* const app = CLumvexApp::GetApp();
        ASSERT_NE(app, nullptr);
        bool pressed = false;
        QTimer probe;
        probe.setSingleShot(true);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            CLumvexDlg* const dialog = app->GetMainWnd();
            ASSERT_NE(dialog, nullptr);
            auto* button = dialog->findChild<QPushButton*>(QStringLiteral("IDC_PATCH_BUTTON"));
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isEnabled());
            if (before_press) {
                before_press(*dialog);
            }
            button->click();
            EXPECT_FALSE(button->isEnabled());
            pressed = true;
        });
        probe.start(0);
        HangGuard guard;
        EXPECT_FALSE(app->InitInstance());
        EXPECT_TRUE(pressed);
    }

    TempDir dir;
    const fs::path install = dir / "game";
    const fs::path package = install / "patch";
    std::vector<Shown> shown;

private:
    const fs::path previous_folder_ = fs::current_path();
    MessageBoxPresenter previous_presenter_;
};

std::u16string Title() {
    return ApplicationTitle().toStdU16String();
}

TEST_F(PatchRunTest, AppliesTheWholeChainAndRecordsEachPatch) {
    RunAndPressPatch();
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDone}}));
    EXPECT_EQ(GameFiles(), Version102());
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.2"), std::u16string(u"d102")));
    EXPECT_FALSE(g_bCancelPatch);
}

TEST_F(PatchRunTest, NothingNewerEndsWithDoneAndWritesNothing) {
    WriteTree(install, Version102());
    WriteInstalled("1.0.2", "d102");
    const auto before = SnapshotTree(install);
    RunAndPressPatch();
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDone}}));
    EXPECT_EQ(SnapshotTree(install), before);
}

TEST_F(PatchRunTest, AFailingPatchKeepsTheLastRecordedVersion) {
    WriteFile(install / "data/c.pak", "modified by the player");  // needed by 1.0.2 only
    RunAndPressPatch();
    // The engine's own notice first (its text as the caption), then the run's message.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, kUpdateFail);
    EXPECT_NE(QString::fromStdU16String(shown[0].caption).indexOf("data/c.pak"), -1);
    EXPECT_EQ(shown[1], (Shown{Title(), kUpdateFail}));
    Tree expected = Version101();
    expected["data/c.pak"] = "modified by the player";
    EXPECT_EQ(GameFiles(), expected);
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.1"), std::u16string(u"d101")));
}

// The engine, but the player presses Escape in the dialog just before each patch.
int32_t EscapeThenApply(const char* command_line, LumvexCallback callback, uint32_t wait) {
    QTest::keyClick(CLumvexApp::GetApp()->GetMainWnd(), Qt::Key_Escape);
    return LumvexApplyPatch(command_line, callback, wait);
}

// Escape reaches the dialog while the engine works (the run dispatches events from the
// engine's callback) and must not end the run: only the close box cancels.
TEST_F(PatchRunTest, EscapeDuringAPatchDoesNothing) {
    const auto previous = SetPatchEntryPointForTesting(&EscapeThenApply);
    RunAndPressPatch();
    SetPatchEntryPointForTesting(previous);
    EXPECT_FALSE(g_bCancelPatch);
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDone}}));
    EXPECT_EQ(GameFiles(), Version102());
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.2"), std::u16string(u"d102")));
}

// Every window that a modal one blocks from input, as Qt tells it (WindowBlocked).
class BlockedWindows : public QObject {
public:
    BlockedWindows() { qApp->installEventFilter(this); }
    ~BlockedWindows() override { qApp->removeEventFilter(this); }
    bool Saw(const QObject* window) const { return blocked_.contains(window); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked) {
            blocked_.insert(receiver);
        } else if (event->type() == QEvent::WindowUnblocked) {
            blocked_.erase(receiver);
        }
        return false;
    }

private:
    std::set<const QObject*> blocked_;
};

// The engine's notice box has no owner and blocks nothing: the player can still close the
// dialog behind it, which asks for a cancel; after OK the run ends without its own box.
TEST_F(PatchRunTest, TheCloseBoxCancelsWhileTheEnginesNoticeIsOpen) {
    WriteFile(install / "data/c.pak", "modified by the player");  // needed by 1.0.2 only
    bool cancelled_behind_notice = false;
    // The notice goes on the screen for real; every box is still recorded.
    const MessageBoxPresenter recording = SetMessageBoxPresenter({});
    BlockedWindows blocked;
    const MessageBoxPresenter real =
        SetMessageBoxPresenter([&](QWidget* owner, const QString& caption, const QString& text,
                                   QMessageBox::Icon icon, Qt::WindowModality modality) {
            recording(owner, caption, text, icon, modality);
            if (modality != Qt::NonModal) {
                return;
            }
            QTimer::singleShot(0, [&] {
                CLumvexDlg* const dialog = CLumvexApp::GetApp()->GetMainWnd();
                QMessageBox* notice = nullptr;
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (window->isVisible() && qobject_cast<QMessageBox*>(window)) {
                        notice = qobject_cast<QMessageBox*>(window);
                    }
                }
                ASSERT_NE(notice, nullptr);
                EXPECT_EQ(notice->parentWidget(), nullptr);
                EXPECT_FALSE(notice->isModal());
                EXPECT_FALSE(blocked.Saw(notice)) << "the dialog blocks the notice";
                EXPECT_FALSE(blocked.Saw(dialog)) << "the notice blocks the dialog";
                // What the window manager's close box does; a modal box would block it.
                dialog->windowHandle()->close();
                cancelled_behind_notice = g_bCancelPatch;
                notice->button(QMessageBox::Ok)->click();
            });
            real(owner, caption, text, icon, modality);
        });
    RunAndPressPatch();
    EXPECT_TRUE(cancelled_behind_notice);
    ASSERT_EQ(shown.size(), 1u);  // the notice alone, not the run's failure box
    EXPECT_EQ(shown[0].text, kUpdateFail);
    EXPECT_NE(QString::fromStdU16String(shown[0].caption).indexOf("data/c.pak"), -1);
    Tree expected = Version101();
    expected["data/c.pak"] = "modified by the player";
    EXPECT_EQ(GameFiles(), expected);
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.1"), std::u16string(u"d101")));
}

TEST_F(PatchRunTest, ClosingTheWindowDuringAPatchUndoesItSilently) {
    const auto before = SnapshotTree(install);
    // Queued now, this close runs inside the engine's first callback.
    RunAndPressPatch(
        [](CLumvexDlg& dialog) { QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); }); });
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(g_bCancelPatch);
    EXPECT_EQ(SnapshotTree(install), before);
}

// The engine, but a cancel arrives just as it finishes the first patch.
int32_t ApplyThenCancel(const char* command_line, LumvexCallback callback, uint32_t wait) {
    const int32_t result = LumvexApplyPatch(command_line, callback, wait);
    g_bCancelPatch = true;
    return result;
}

TEST_F(PatchRunTest, ACancelAfterACompletedPatchRecordsItAndStops) {
    const auto previous = SetPatchEntryPointForTesting(&ApplyThenCancel);
    RunAndPressPatch();
    SetPatchEntryPointForTesting(previous);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(GameFiles(), Version101());
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.1"), std::u16string(u"d101")));
}

std::vector<std::string> g_command_lines;
int32_t RecordCommandLine(const char* command_line, LumvexCallback, uint32_t) {
    g_command_lines.push_back(command_line);
    return 1;
}

TEST_F(PatchRunTest, PatchPathIsThePackageFolderAndTheListedName) {
    WriteList("sub/p1.lvp");
    g_command_lines.clear();
    const auto previous = SetPatchEntryPointForTesting(&RecordCommandLine);
    RunAndPressPatch();
    SetPatchEntryPointForTesting(previous);
    const std::string package_path = fs::canonical(package).string();
    const std::string install_path = fs::canonical(install).string();
    EXPECT_EQ(g_command_lines, (std::vector<std::string>{"\"" + package_path + "/sub/p1.lvp\" \"" +
                                                         install_path + "\" -i"}));
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateFail}}));
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.0"), std::u16string(u"2026/11/01")));
}

std::vector<std::string> g_applied;
int32_t RecordAndSucceed(const char* command_line, LumvexCallback, uint32_t) {
    const std::string line = command_line;  // "PATCH_FILE" "INSTALL_DIR" -i
    g_applied.push_back(fs::path(line.substr(1, line.find('"', 1) - 1)).filename().string());
    return 0;
}

// Recording "1.0" over 1.0.-1 leaves 1.0.-1, so that entry would be newer again and again:
// the run applies it once, goes on with the next newer one and ends with Done.
TEST_F(PatchRunTest, AnEntryThatDoesNotAdvanceTheVersionIsAppliedOnce) {
    WriteInstalled("1.0.-1", "d0");
    WriteFile(package / "PatchVerList.XML",
              "<PatchList><ClientFullRtPatch><Data Ver=\"1.0.-1\" PatchFile=\"full.lvp\"/>"
              "</ClientFullRtPatch><LauncherFullRtPatch><Data Ver=\"1.0.0\" "
              "PatchFile=\"lfull.lvp\"/></LauncherFullRtPatch><ClientDiffRtPatch>"
              "<Data Ver=\"1.0\" PatchFile=\"p10.lvp\" Date=\"d10\"/>"
              "<Data Ver=\"1.0.1\" PatchFile=\"p101.lvp\" Date=\"d101\"/>"
              "</ClientDiffRtPatch></PatchList>");
    g_applied.clear();
    const auto previous = SetPatchEntryPointForTesting(&RecordAndSucceed);
    RunAndPressPatch();
    SetPatchEntryPointForTesting(previous);
    EXPECT_EQ(g_applied, (std::vector<std::string>{"p10.lvp", "p101.lvp"}));
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDone}}));
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.1"), std::u16string(u"d101")));
}

}  // namespace
}  // namespace lumvex
