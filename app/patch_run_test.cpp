// The patch run on real installations in temporary folders, with patches made by the
// real builder and applied by the real engine, under Qt's offscreen platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/test_application.h"
#include "engine/apply/run_lock.h"
#include "engine/lumvex_engine.h"
#include "testsupport/command_line.h"
#include "testsupport/made_patch.h"
#include "testsupport/message_texts.h"
#include "testsupport/seam.h"
#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::FifoWatchdog;
using testing::HangGuard;
using testing::ProcessResult;
using testing::ProgramPath;
using testing::ReadFile;
using testing::RunProcess;
using testing::Shown;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteTree;

using testing::kUpdateDoneMessage;
using testing::kUpdateFailMessage;
using Tree = std::map<std::string, std::string>;  // a tree of files, as SnapshotTree gives it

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
        testing::MakeTestPatch(dir / from, dir / to, package / name);
    }
    void WriteInstalled(const std::string& ver, const std::string& date) {
        WriteFile(install / "CurrentPatchVer.XML", testing::InstalledVersionXml(ver, date));
    }
    void WriteList(const std::string& first_patch_file) {
        WriteFile(package / "PatchVerList.XML",
                  testing::PatchListXml(
                      "1.0.0", testing::ListedPatchXml("1.0.1", first_patch_file, "d101") +
                                   testing::ListedPatchXml("1.0.2", "client_1.0.2.lvp", "d102")));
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
    // The installation back at 1.0.0 with nothing of an earlier run in it.
    void ResetInstall() {
        for (const auto& entry : fs::directory_iterator(install)) {
            if (entry.path() != package) {
                fs::remove_all(entry.path());
            }
        }
        WriteTree(install, kVersion100);
        WriteInstalled("1.0.0", "2026/11/01");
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
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDoneMessage}}));
    EXPECT_EQ(GameFiles(), Version102());
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.2"), std::u16string(u"d102")));
    EXPECT_FALSE(g_bCancelPatch);
}

TEST_F(PatchRunTest, NothingNewerEndsWithDoneAndWritesNothing) {
    WriteTree(install, Version102());
    WriteInstalled("1.0.2", "d102");
    const auto before = SnapshotTree(install);
    RunAndPressPatch();
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDoneMessage}}));
    EXPECT_EQ(SnapshotTree(install), before);
}

TEST_F(PatchRunTest, AFailingPatchKeepsTheLastRecordedVersion) {
    WriteFile(install / "data/c.pak", "modified by the player");  // needed by 1.0.2 only
    RunAndPressPatch();
    // The engine's own notice first (its text as the caption), then the run's message.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, kUpdateFailMessage);
    EXPECT_NE(QString::fromStdU16String(shown[0].caption).indexOf("data/c.pak"), -1);
    EXPECT_EQ(shown[1], (Shown{Title(), kUpdateFailMessage}));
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
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDoneMessage}}));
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
    EXPECT_EQ(shown[0].text, kUpdateFailMessage);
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

// Presses Patch in a dialog that is not the one InitInstance runs.
void Press(CLumvexDlg& dialog) {
    auto* button = dialog.findChild<QPushButton*>(QStringLiteral("IDC_PATCH_BUTTON"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
}

const std::pair<std::u16string, std::u16string> kAt100 = {u"1.0.0", u"2026/11/01"};
const std::pair<std::u16string, std::u16string> kAt101 = {u"1.0.1", u"d101"};
const std::pair<std::u16string, std::u16string> kAt102 = {u"1.0.2", u"d102"};

TEST_F(PatchRunTest, ASecondWindowPressedAfterARunDoesNotActOnItsStaleCatalogue) {
    // Both windows read 1.0.0 at start-up.
    CLumvexDlg second;
    ASSERT_TRUE(second.OnInitDialog());
    RunAndPressPatch();
    const auto after_first = SnapshotTree(install);
    Press(second);
    EXPECT_EQ(shown,
              (std::vector<Shown>{{Title(), kUpdateDoneMessage}, {Title(), kUpdateFailMessage}}));
    // 1.0.1 is not applied again (it would bring back data/b.pak) and the version file
    // does not go back.
    EXPECT_EQ(SnapshotTree(install), after_first);
    EXPECT_EQ(GameFiles(), Version102());
    EXPECT_EQ(Installed(), kAt102);
}

TEST_F(PatchRunTest, EveryOtherRunIsRefusedAtOnceWhileARunHoldsTheInstallation) {
    CLumvexDlg second;
    ASSERT_TRUE(second.OnInitDialog());
    ProcessResult pack_apply;
    ProcessResult pack_recover;
    // Queued now, these run inside the engine's first callback, in the middle of the run.
    RunAndPressPatch([&](CLumvexDlg&) {
        QTimer::singleShot(0, &second, [&] {
            Press(second);
            pack_apply = RunProcess({ProgramPath("lumvex-pack").string(), "apply",
                                     (package / "client_1.0.1.lvp").string(), install.string()});
            pack_recover =
                RunProcess({ProgramPath("lumvex-pack").string(), "recover", install.string()});
        });
    });
    EXPECT_EQ(shown,
              (std::vector<Shown>{{Title(), kUpdateFailMessage}, {Title(), kUpdateDoneMessage}}));
    EXPECT_EQ(pack_apply.exit_code, 13) << pack_apply.err;
    EXPECT_NE(pack_apply.err.find("another patch"), std::string::npos) << pack_apply.err;
    EXPECT_EQ(pack_recover.exit_code, 13) << pack_recover.err;
    EXPECT_EQ(GameFiles(), Version102());
    EXPECT_EQ(Installed(), kAt102);
}

TEST_F(PatchRunTest, AVersionFileChangedSinceStartUpStopsTheRunBeforeAnyChange) {
    Tree before;
    RunAndPressPatch([&](CLumvexDlg&) {
        // Another run took the installation to 1.0.1 after this one read 1.0.0.
        WriteTree(install, Version101());
        WriteInstalled("1.0.1", "d101");
        before = SnapshotTree(install);
    });
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateFailMessage}}));
    EXPECT_EQ(SnapshotTree(install), before);
}

// A lock file that cannot serve (here a folder in its place) fails the run before any
// change, and the player is told what stands in the way, as the engine's notices tell.
TEST_F(PatchRunTest, ALockFileThatCannotServeSaysWhatToRemove) {
    fs::create_directory(install / apply::kRunLockName);
    const auto before = SnapshotTree(install);
    RunAndPressPatch([](CLumvexDlg&) {});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, kUpdateFailMessage);
    const QString caption = QString::fromStdU16String(shown[0].caption);
    EXPECT_NE(caption.indexOf(QString(apply::kRunLockName) + ": is a folder, not the lock file"),
              -1)
        << caption.toStdString();
    EXPECT_EQ(shown[1], (Shown{Title(), kUpdateFailMessage}));
    EXPECT_EQ(SnapshotTree(install), before);
}

TEST_F(PatchRunTest, AFifoAsThePatchFileFailsThePatchAtOnce) {
    ASSERT_EQ(mkfifo((package / "client_fifo.lvp").c_str(), 0644), 0);
    WriteList("client_fifo.lvp");
    const auto before = SnapshotTree(install);
    const FifoWatchdog watchdog(dir.path());
    RunAndPressPatch();
    EXPECT_FALSE(watchdog.fired());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), (Shown{Title(), kUpdateFailMessage}));
    EXPECT_EQ(SnapshotTree(install), before);
}

// A file outside the installation as far as the writer could change it.
struct FileState {
    std::string bytes;
    mode_t mode = 0;
    nlink_t links = 0;
    std::string hidden_mark;  // user.DOSATTRIB, empty when absent
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out) {
    *out << "{mode " << std::oct << state.mode << std::dec << ", " << state.links
         << " links, mark \"" << state.hidden_mark << "\", " << state.bytes.size() << " bytes}";
}

FileState StateOf(const fs::path& path) {
    FileState state;
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    state.bytes = S_ISREG(info.st_mode) ? ReadFile(path) : std::string();
    state.mode = info.st_mode;
    state.links = info.st_nlink;
    char mark[64];
    const ssize_t size = lgetxattr(path.c_str(), "user.DOSATTRIB", mark, sizeof mark);
    if (size > 0) {
        state.hidden_mark.assign(mark, static_cast<size_t>(size));
    }
    return state;
}

// Sets or clears the file's immutable flag; false where that is not allowed.
bool SetImmutable(const fs::path& path, bool immutable) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return done;
}

// A full disk, but only for the version file's temporary file: the engine writes on.
int WriteFailsForVersionFile(const testing::SeamCallArgs& args) {
    if (args.call != "write") {
        return testing::kRunRealCall;
    }
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(args.fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    const bool version_file =
        length > 0 &&
        std::string(target, static_cast<size_t>(length)).find(".CurrentPatchVer.XML.tmp-") !=
            std::string::npos;
    return version_file ? ENOSPC : testing::kRunRealCall;
}

struct WriterCase {
    const char* name;
    // Makes the case; false when this machine cannot (the case is then skipped).
    std::function<bool(const fs::path& entry, const fs::path& outside)> make;
    // Takes the cause of a failed save away again; null when the run must succeed.
    std::function<void(const fs::path& entry)> mend;
};

TEST_F(PatchRunTest, TheVersionFileWriterChangesOnlyTheInstallationsOwnEntry) {
    const fs::path outside = dir / "outside" / "CurrentPatchVer.XML";
    std::optional<testing::SeamWrapper> seam;
    const WriterCase cases[] = {
        {"the version file is immutable",
         [](const fs::path& entry, const fs::path&) { return SetImmutable(entry, true); },
         [](const fs::path& entry) { EXPECT_TRUE(SetImmutable(entry, false)); }},
        {"the disk is full at the save",
         [&](const fs::path&, const fs::path&) {
             seam.emplace(WriteFailsForVersionFile);
             return true;
         },
         [&](const fs::path&) { seam.reset(); }},
        {"the version file is a symbolic link to a read-only hidden file outside",
         [](const fs::path& entry, const fs::path& target) {
             fs::remove(entry);
             fs::create_symlink(target, entry);
             return true;
         },
         nullptr},
        {"the version file is a hard link to a read-only hidden file outside",
         [](const fs::path& entry, const fs::path& target) {
             fs::remove(entry);
             fs::create_hard_link(target, entry);
             return true;
         },
         nullptr},
        {"a killed save left temporary files, one a link to a file outside",
         [](const fs::path& entry, const fs::path& target) {
             WriteFile(entry.parent_path() / ".CurrentPatchVer.XML.tmp-AbC123", "<Vers");
             fs::create_symlink(target, entry.parent_path() / ".CurrentPatchVer.XML.tmp-zZ9999");
             return true;
         },
         nullptr},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetInstall();
        fs::remove_all(outside.parent_path());
        fs::create_directories(outside.parent_path());
        fs::copy_file(install / "CurrentPatchVer.XML", outside);
        ASSERT_EQ(setxattr(outside.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
        ASSERT_EQ(chmod(outside.c_str(), 0444), 0);
        const FileState outside_before = StateOf(outside);
        const fs::path entry = install / "CurrentPatchVer.XML";
        if (!c.make(entry, outside)) {
            std::cout << "[  SKIPPED ] " << c.name << ": not possible here\n";
            continue;
        }

        shown.clear();
        RunAndPressPatch();
        if (c.mend) {
            // Stopped one patch ahead of the version file, which the next run repairs.
            EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateFailMessage}}));
            EXPECT_EQ(GameFiles(), Version101());
            EXPECT_EQ(Installed(), kAt100);
            c.mend(entry);
            shown.clear();
            RunAndPressPatch();
        }
        EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDoneMessage}}));
        EXPECT_EQ(GameFiles(), Version102());
        EXPECT_EQ(Installed(), kAt102);
        const FileState written = StateOf(entry);
        EXPECT_TRUE(S_ISREG(written.mode));
        EXPECT_EQ(written.links, 1u);
        EXPECT_EQ(written.hidden_mark, "0x2");
        EXPECT_EQ(StateOf(outside), outside_before);
        for (const auto& file : fs::directory_iterator(install)) {
            EXPECT_EQ(file.path().filename().string().find(".tmp-"), std::string::npos)
                << file.path();
        }
    }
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
    EXPECT_EQ(g_command_lines, (std::vector<std::string>{testing::ApplyCommandLine(
                                   package_path + "/sub/p1.lvp", install_path)}));
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateFailMessage}}));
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
    WriteFile(
        package / "PatchVerList.XML",
        testing::PatchListXml("1.0.-1", testing::ListedPatchXml("1.0", "p10.lvp", "d10") +
                                            testing::ListedPatchXml("1.0.1", "p101.lvp", "d101")));
    g_applied.clear();
    const auto previous = SetPatchEntryPointForTesting(&RecordAndSucceed);
    RunAndPressPatch();
    SetPatchEntryPointForTesting(previous);
    EXPECT_EQ(g_applied, (std::vector<std::string>{"p10.lvp", "p101.lvp"}));
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), kUpdateDoneMessage}}));
    EXPECT_EQ(Installed(), std::make_pair(std::u16string(u"1.0.1"), std::u16string(u"d101")));
}

}  // namespace
}  // namespace lumvex
