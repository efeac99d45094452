#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/test_application.h"
#include "appicon/app_icon.h"
#include "testsupport/progress_cases.h"
#include "testsupport/startup_cases.h"
#include "testsupport/testsupport.h"
#include "testsupport/version_files.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::FifoWatchdog;
using testing::HangGuard;
using testing::Shown;
using testing::SnapshotTree;
using testing::TempDir;

// An installation in a temporary folder, with the current folder in its patch package
// for the test's duration, and every message box recorded instead of shown. By default
// the installation is complete and the installed client 1.0.1 reaches the baseline 1.0.0.
class PatcherTest : public ::testing::Test {
  protected:
    PatcherTest() {
        testing::WriteStartupInstallation(install);
        fs::current_path(package);
        previous_presenter_ =
            SetMessageBoxPresenter([this](QWidget*, const QString& caption, const QString& text,
                                          QMessageBox::Icon, Qt::WindowModality) {
                shown.push_back({caption.toStdU16String(), text.toStdU16String()});
            });
        g_bCancelPatch = false;
    }
    ~PatcherTest() override {
        SetMessageBoxPresenter(previous_presenter_);
        fs::current_path(previous_folder_);
    }

    // Runs the program as main does. `inside`, when given, runs within the dialog's
    // modal loop, with the main window, and must end the loop.
    void RunProgram(const std::function<void(CLumvexDlg&)>& inside = {}) {
        CLumvexApp* const app = CLumvexApp::GetApp();
        ASSERT_NE(app, nullptr);
        QTimer probe;
        probe.setSingleShot(true);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            CLumvexDlg* const dialog = app->GetMainWnd();
            ASSERT_NE(dialog, nullptr);
            inside(*dialog);
        });
        if (inside) {
            probe.start(0);
        }
        HangGuard guard;
        EXPECT_FALSE(app->InitInstance());
        EXPECT_EQ(app->GetMainWnd(), nullptr);
    }

    static std::u16string Title() { return ApplicationTitle().toStdU16String(); }

    TempDir dir;
    const fs::path install = dir / "KavoraOnline";
    const fs::path package = install / testing::kStartupPackageFolder;
    std::vector<Shown> shown;

  private:
    const fs::path previous_folder_ = fs::current_path();
    MessageBoxPresenter previous_presenter_;
};

using Refusal = testing::StartupRefusal;

class RefusalTest : public PatcherTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, ShowsItsOneMessageThenTheLoopEndsWithNothingWritten) {
    GetParam().spoil(install);
    const auto before = SnapshotTree(dir.path());
    // A file that is a FIFO must be refused at once, not waited on.
    const FifoWatchdog watchdog(dir.path());

    RunProgram();
    EXPECT_EQ(shown, (std::vector<Shown>{{Title(), GetParam().message}}));
    EXPECT_FALSE(g_bCancelPatch);
    EXPECT_EQ(SnapshotTree(dir.path()), before);

    // The same refusal seen from the dialog: the catalogue exists from the patch list
    // on, and the quit request, not the cancel command, ends the loop.
    shown.clear();
    CLumvexDlg dialog;
    EXPECT_FALSE(dialog.OnInitDialog());
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(dialog.GetPatchVerInfo() != nullptr, GetParam().makes_catalogue);
    HangGuard guard;
    EXPECT_EQ(dialog.exec(), CLumvexDlg::kQuitResult);
    EXPECT_FALSE(g_bCancelPatch);
    EXPECT_FALSE(watchdog.fired());
}

INSTANTIATE_TEST_SUITE_P(StartUpChecks, RefusalTest,
                         ::testing::ValuesIn(testing::StartupRefusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

using Accepted = testing::StartupAccepted;

class ReadyTest : public PatcherTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(ReadyTest, EnablesPatchWithTheFocusAndWaitsWithTheCatalogueLoaded) {
    testing::WriteStartupInstalled(install, GetParam().installed);
    testing::WriteStartupList(install, GetParam().baseline);
    bool was_ready = false;
    RunProgram([&](CLumvexDlg& dialog) {
        auto* const patch = dialog.findChild<QPushButton*>("IDC_PATCH_BUTTON");
        ASSERT_NE(patch, nullptr);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(patch->isEnabled());
        EXPECT_EQ(dialog.focusWidget(), patch);
        const CPatchVerInfo* const info = dialog.GetPatchVerInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(QString::fromStdU16String(info->m_ClientVer.strVer).toStdString(),
                  GetParam().installed);
        EXPECT_EQ(info->m_DiffList.size(), 2u);
        was_ready = true;
        dialog.reject();
    });
    EXPECT_TRUE(was_ready);
    EXPECT_TRUE(shown.empty());
}

INSTANTIATE_TEST_SUITE_P(StartUpChecks, ReadyTest,
                         ::testing::ValuesIn(testing::StartupAcceptedCases()),
                         [](const ::testing::TestParamInfo<Accepted>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(PatcherTest, EscapeOrTheCloseBoxCancelsWithNoMessageAndNoFileChanged) {
    const struct {
        const char* name;
        std::function<void(CLumvexDlg&)> cancel;
    } commands[] = {
        {"Escape",
         [](CLumvexDlg& d) {
             QWidget* const focus = d.focusWidget();
             ASSERT_NE(focus, nullptr);
             QTest::keyClick(focus, Qt::Key_Escape);
         }},
        {"close box", [](CLumvexDlg& d) { d.windowHandle()->close(); }},
    };
    const auto before = SnapshotTree(dir.path());
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        g_bCancelPatch = false;
        RunProgram([&](CLumvexDlg& dialog) { command.cancel(dialog); });
        EXPECT_TRUE(g_bCancelPatch);
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(SnapshotTree(dir.path()), before);
    }
}

TEST_F(PatcherTest, TheReadyWindowAsDesignedAndItsCatalogueGoesWithIt) {
    CLumvexDlg dialog;
    bool inspected = false;
    QTimer probe;
    probe.setSingleShot(true);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        inspected = true;
        EXPECT_EQ(dialog.windowTitle(), "Lumvex");
        EXPECT_EQ(dialog.size(), QSize(480, 47));
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
        const Qt::WindowFlags flags = dialog.windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testAnyFlags(Qt::WindowMinimizeButtonHint |
                                        Qt::WindowMaximizeButtonHint |
                                        Qt::WindowContextHelpButtonHint));
        EXPECT_TRUE(dialog.windowIcon().availableSizes().contains(QSize(32, 32)));

        auto* const patch = dialog.findChild<QPushButton*>("IDC_PATCH_BUTTON");
        auto* const bar = dialog.findChild<QProgressBar*>("IDC_PATCH_PROGRESS");
        ASSERT_NE(patch, nullptr);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(patch->text(), "Patch");
        EXPECT_LT(patch->geometry().right(), bar->geometry().left());
        EXPECT_TRUE(dialog.rect().contains(bar->geometry()));
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 10000);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(bar->isTextVisible());
        EXPECT_NE(dialog.GetPatchVerInfo(), nullptr);
        dialog.reject();
    });
    probe.start(0);
    HangGuard guard;
    EXPECT_EQ(dialog.DoModal(), QDialog::Rejected);
    EXPECT_TRUE(inspected);
    EXPECT_EQ(dialog.GetPatchVerInfo(), nullptr);
}

TEST(ApplicationIconTest, IsOne32By32ImageInTwentyFourBitColour) {
    const QImage icon = MakeApplicationIconImage();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.depth(), 24);
    EXPECT_FALSE(icon.hasAlphaChannel());
    EXPECT_NE(icon.pixel(0, 0), icon.pixel(16, 8));  // a picture, not a plain tile
}

// The Windows patcher's icon file holds appicon's pixels: the Qt window shows the same.
TEST(ApplicationIconTest, ShowsTheDrawingBothPatchersShare) {
    const QImage icon = MakeApplicationIconImage();
    const appicon::RgbImage drawing = appicon::DrawAppIcon();
    ASSERT_EQ(icon.size(), QSize(drawing.width(), drawing.height()));
    for (int y = 0; y < drawing.height(); ++y) {
        for (int x = 0; x < drawing.width(); ++x) {
            const appicon::Rgb expected = drawing.At(x, y);
            ASSERT_EQ(icon.pixel(x, y), qRgb(expected.red, expected.green, expected.blue))
                << "at " << x << ", " << y;
        }
    }
}

TEST(ProgressTest, MapsTheStepsOntoTheBar) {
    for (const testing::ProgressCase& c : testing::ProgressCases()) {
        SCOPED_TRACE(c.name);
        CLumvexDlg dialog;
        auto* const bar = dialog.findChild<QProgressBar*>("IDC_PATCH_PROGRESS");
        ASSERT_NE(bar, nullptr);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].total) {
                dialog.InitProgress(*c.steps[i].total);
            } else {
                dialog.StepProgress();
            }
            EXPECT_EQ(bar->value(), c.steps[i].bar) << "after operation " << i;
            EXPECT_EQ(bar->minimum(), 0);
            EXPECT_EQ(bar->maximum(), 10000);
        }
    }
}

}  // namespace
}  // namespace lumvex
