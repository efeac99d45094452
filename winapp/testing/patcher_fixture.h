// Shared by the winapp tests: the application object lives for the whole test run; a
// probe runs code from inside whichever message loop the thread is in; HangGuard keeps
// a modal loop that fails to end from hanging the run; PatcherTest lays out an
// installation, works in its package folder and records every message box.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "winapp/winapp.h"

namespace lumvex::testing {

// One message box as the recording presenter saw it.
struct Shown {
    std::u16string caption;
    std::u16string text;
    UINT style = 0;
    // Whether its owner was the main window (false: no owner, or another window).
    bool owned_by_main_window = false;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out);

// The application object the tests run under (made before the first test).
CLumvexApp& App();

// The main window's handle, or null when no dialog is the main window.
HWND MainWindow();

// A box of the program's own, as the player must see it: the exe's name as caption, the
// exclamation icon, owned by the main window.
Shown ProgramBox(const std::u16string& text);

// Runs `inside` once, the first time the thread's message loop (a modal one included)
// dispatches its timers `delay_ms` or more from now; cancelled when the object goes
// first.
class LoopProbe {
  public:
    explicit LoopProbe(std::function<void()> inside, UINT delay_ms = USER_TIMER_MINIMUM);
    ~LoopProbe();
    LoopProbe(const LoopProbe&) = delete;
    LoopProbe& operator=(const LoopProbe&) = delete;

    bool ran() const { return ran_; }

  private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD);

    std::function<void()> inside_;
    UINT_PTR timer_ = 0;
    bool ran_ = false;
};

// While it exists: should a loop still run two minutes on, the running test fails and
// the quit message is posted, so that the loop ends.
class HangGuard {
  public:
    HangGuard();

  private:
    LoopProbe probe_;
};

// An installation (testsupport/startup_cases.h) in a temporary folder, with the current
// folder in its package for the test's duration, and every message box recorded
// instead of shown. g_bCancelPatch starts false; a quit message left queued by the test
// is taken away after it.
class PatcherTest : public ::testing::Test {
  protected:
    PatcherTest();
    ~PatcherTest() override;

    // Runs the program as wWinMain does. `inside`, when given, runs within the dialog's
    // modal loop, with the main window, and must end the loop.
    void RunProgram(const std::function<void(CLumvexDlg&)>& inside = {});

    TempDir dir;
    const std::filesystem::path install = dir / "KavoraOnline";
    const std::filesystem::path package;
    std::vector<Shown> shown;

  private:
    const std::filesystem::path previous_folder_ = std::filesystem::current_path();
    MessageBoxPresenter previous_presenter_;
};

}  // namespace lumvex::testing
