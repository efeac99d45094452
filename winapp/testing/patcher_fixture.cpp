// The one application object of the winapp tests, alive for the whole run, and the
// helpers every winapp test shares.
#include "winapp/testing/patcher_fixture.h"

#include <map>
#include <memory>
#include <utility>

#include "patching/patching.h"
#include "testsupport/startup_cases.h"
#include "text/utf.h"

namespace lumvex::testing {
namespace {

namespace fs = std::filesystem;

// Generous: under Wine every engine step repaints the bar, some milliseconds each, and a
// patch has thousands of steps.
constexpr UINT kPatienceMs = 120000;

// The test program's name without folder or extension: the caption of its own boxes.
constexpr char16_t kTestProgramTitle[] = u"winapp_test";

class ApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app_ = std::make_unique<CLumvexApp>(); }
    void TearDown() override { app_.reset(); }
    CLumvexApp& app() { return *app_; }

  private:
    std::unique_ptr<CLumvexApp> app_;
};

ApplicationEnvironment* const kEnvironment = static_cast<ApplicationEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment));

// The probes whose timers are running, by timer.
std::map<UINT_PTR, LoopProbe*>& RunningProbes() {
    static std::map<UINT_PTR, LoopProbe*> probes;
    return probes;
}

std::string Utf8(const std::u16string& text) {
    return text::ToUtf8(text).value_or("(not UTF-16)");
}

// Takes away a quit message the test left queued, so that the next test's loop and
// boxes do not end at once.
void DrainQuitMessage() {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

}  // namespace

void PrintTo(const Shown& shown, std::ostream* out) {
    *out << "{" << Utf8(shown.caption) << ": " << Utf8(shown.text) << ", style 0x" << std::hex
         << shown.style << std::dec << (shown.owned_by_main_window ? ", owned" : ", unowned")
         << "}";
}

CLumvexApp& App() {
    return kEnvironment->app();
}

HWND MainWindow() {
    const CLumvexDlg* const dialog = App().GetMainWnd();
    return dialog != nullptr ? dialog->GetSafeHwnd() : nullptr;
}

Shown ProgramBox(const std::u16string& text) {
    return {kTestProgramTitle, text, MB_OK | MB_ICONEXCLAMATION, true};
}

LoopProbe::LoopProbe(std::function<void()> inside, UINT delay_ms) : inside_(std::move(inside)) {
    timer_ = SetTimer(nullptr, 0, delay_ms, &LoopProbe::OnTimer);
    EXPECT_NE(timer_, 0u);
    RunningProbes()[timer_] = this;
}

LoopProbe::~LoopProbe() {
    if (timer_ != 0) {
        KillTimer(nullptr, timer_);
        RunningProbes().erase(timer_);
    }
}

void CALLBACK LoopProbe::OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    const auto found = RunningProbes().find(id);
    if (found == RunningProbes().end()) {
        return;
    }
    LoopProbe* const probe = found->second;
    RunningProbes().erase(found);
    probe->timer_ = 0;
    probe->ran_ = true;
    probe->inside_();
}

HangGuard::HangGuard()
    : probe_(
          [] {
              ADD_FAILURE() << "a loop was still running after " << kPatienceMs << " ms";
              PostMessageW(nullptr, WM_QUIT, 0, 0);
          },
          kPatienceMs) {}

PatcherTest::PatcherTest() : package(install / kStartupPackageFolder) {
    WriteStartupInstallation(install);
    fs::current_path(package);
    previous_presenter_ = SetMessageBoxPresenter(
        [this](HWND owner, const std::u16string& caption, const std::u16string& text, UINT style) {
            shown.push_back({caption, text, style, owner != nullptr && owner == MainWindow()});
        });
    g_bCancelPatch = false;
}

PatcherTest::~PatcherTest() {
    SetMessageBoxPresenter(previous_presenter_);
    fs::current_path(previous_folder_);
    g_bCancelPatch = false;
    DrainQuitMessage();
}

void PatcherTest::RunProgram(const std::function<void(CLumvexDlg&)>& inside) {
    std::unique_ptr<LoopProbe> probe;
    if (inside) {
        probe = std::make_unique<LoopProbe>([&] {
            CLumvexDlg* const dialog = App().GetMainWnd();
            ASSERT_NE(dialog, nullptr);
            inside(*dialog);
        });
    }
    HangGuard guard;
    EXPECT_FALSE(App().InitInstance());
    EXPECT_EQ(App().GetMainWnd(), nullptr);
    if (probe) {
        EXPECT_TRUE(probe->ran());
    }
}

}  // namespace lumvex::testing
