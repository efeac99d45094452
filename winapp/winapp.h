// The Win32 patcher Lumvex.exe: the application object, the main dialog with its
// start-up checks and progress bar, the way every message reaches the player, and the
// patch run's view of the window. Plain Win32, wide calls only.
//
// Everything here runs on the one user-interface thread. All paths are relative to the
// process's current folder, which must be the patch package folder, itself a direct
// sub-folder of the game installation (patchrun/startup.h, PatcherPlaces).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "patching/patching.h"
#include "patchrun/patch_run.h"
#include "patchrun/progress.h"
#include "patchrun/startup.h"

namespace lumvex {

// The title every message box of the program carries: the file name of the running
// executable without its folder and without its last extension ("Lumvex" for
// "C:\Games\KavoraOnline\patch\Lumvex.exe").
std::u16string ApplicationTitle();

// Shows one of the program's own messages: a box owned by `owner` (null for none) with
// the caption ApplicationTitle(), the exclamation icon and a single OK button. Returns
// once the player has closed it.
void ShowMessageBox(HWND owner, const std::u16string& text);

// Shows the patch engine's notification: g_strErrUpdateFail with the engine's own text
// as the caption, in a box with no owner and no icon, one OK button. Having no owner, it
// disables no window: the dialog behind it stays live, so its close box still asks the
// run to cancel while the notification waits.
void ShowEngineMessageBox(const std::u16string& caption);

// What both functions above call to put a box on the screen and wait for it, after the
// box has been recorded in the message log (AppendToMessageLog). `style` is the
// MessageBoxW style: MB_OK, with MB_ICONEXCLAMATION for the program's own messages.
using MessageBoxPresenter = std::function<void(HWND owner, const std::u16string& caption,
                                               const std::u16string& text, UINT style)>;

// Replaces the presenter (an empty function restores the real one, MessageBoxW) and
// returns the one that was in place, so that a test can read what would be shown.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The main dialog, made from the IDD_LUMVEX_DIALOG template (lumvex.rc): a fixed window
// titled "Lumvex" with the Patch button on the left and a progress bar (0..10000) on the
// right.
//
// Life of one dialog, as DoModal runs it: Create makes the window, and OnInitDialog,
// run inside, makes the start-up checks; on a refusal it shows that check's message and
// posts the quit message (WM_QUIT), and the modal loop ends at once; otherwise the dialog
// is ready with Patch enabled and waits. Escape and the close box are the cancel command
// (OnCancel). While a patch run is in progress the loop's keyboard handling is off, so
// only the close box cancels. When the loop ends, the window is destroyed and the
// catalogue with it (DestroyWindow).
class CLumvexDlg {
  public:
    // The result DoModal returns when the loop was ended by the quit message.
    static constexpr int kQuitResult = -1;

    // `run_ui` is what a patch run reports to; it must outlive the dialog.
    explicit CLumvexDlg(IRunUi& run_ui);
    ~CLumvexDlg();
    CLumvexDlg(const CLumvexDlg&) = delete;
    CLumvexDlg& operator=(const CLumvexDlg&) = delete;

    // Runs the dialog's whole life: Create, RunModalLoop, DestroyWindow. Returns IDCANCEL
    // after the cancel command, kQuitResult after the quit message (or when the window
    // could not be made).
    int DoModal();

    // Makes the window from its template, without an owner; OnInitDialog runs before
    // this returns. False when the window could not be made.
    bool Create();

    // The modal loop: takes the thread's messages and dispatches them, through the
    // dialog's keyboard handling (IsDialogMessageW) unless a patch run is in progress,
    // until the dialog is ended (its result) or the quit message comes (kQuitResult).
    int RunModalLoop();

    // The start-up checks (StartUp with PatcherPlaces), made as the window is created:
    // the bar's range set to 0..10000, the icon set big and small, the window centred in
    // its monitor's work area. True when ready (Patch enabled, with the focus). False
    // after a refusal: its message shown with the dialog as owner, Patch disabled, the
    // quit message posted. The catalogue exists from the patch list on, also after a
    // refusal, until DestroyWindow.
    bool OnInitDialog();

    // Starts a new operation of `total` steps (0 stands for 10000): the bar goes empty.
    void InitProgress(int32_t total);

    // One step done. The position stops at the total; before any InitProgress the bar
    // stays empty. The bar shows position / total * 10000 (double precision, truncated).
    void StepProgress();

    // The cancel command: sets g_bCancelPatch, then ends the dialog with IDCANCEL.
    void OnCancel();

    // Frees the catalogue, then destroys the window. Always true.
    bool DestroyWindow();

    // The window; null before Create and after DestroyWindow.
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The application icon (IDR_MAINFRAME), shared: never destroyed.
    HICON GetIcon() const { return m_hIcon; }

    // The catalogue; null before the checks reach the patch list and after DestroyWindow.
    const CPatchVerInfo* GetPatchVerInfo() const { return m_pPatchVerInfo.get(); }

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR OnMessage(UINT message, WPARAM wparam);
    void OnCommand(WORD id, WORD notification);

    // The Patch button: disables it and runs the patch chain (patchrun/patch_run.h),
    // which shows its own end message; whatever the end, the quit message is posted.
    void OnBnClickedPatch();
    // A minimised window shows the icon centred on its background.
    void OnPaintIconic();
    void CenterInWorkArea();
    bool Refuse(StartupStatus status);
    void EndDialog(int result);
    void PostQuitRequest();
    void ShowProgress();
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

    IRunUi& m_runUi;
    HWND m_hWnd = nullptr;
    HICON m_hIcon = nullptr;
    std::unique_ptr<CPatchVerInfo> m_pPatchVerInfo;
    bool m_bEnded = false;          // EndDialog was called: the modal loop stops
    int m_nModalResult = IDCANCEL;  // what EndDialog was given
    bool m_bPatching = false;       // inside OnBnClickedPatch
    CProgressSteps m_progress;      // the engine's steps, mapped onto the bar
};

// How the patch engine's callback and the patch run reach the program: progress goes to
// the dialog that is the application's main window, messages to message boxes, and
// pending messages are dispatched so the window stays alive while a patch is applied.
class CWinRunUi final : public IRunUi {
  public:
    void InitProgress(int32_t total) override;
    void StepProgress() override;
    // The engine's text, UTF-8, as the caption of the update-failed box; bytes that are
    // not UTF-8 show as the replacement character.
    void ShowEngineNotification(const char* caption) override;
    // Every message already queued, without waiting; the quit message is left queued for
    // the modal loop.
    void ProcessPendingEvents() override;
    // A box owned by the main window.
    void ShowMessage(const std::u16string& text) override;
};

// The application object: one per process, made by wWinMain. It registers the common
// controls' window classes and, for its lifetime, its CWinRunUi as the patch engine's
// user interface. InitInstance runs the whole program; the dialog it runs is the main
// window for as long as the dialog exists.
class CLumvexApp {
  public:
    CLumvexApp();
    ~CLumvexApp();
    CLumvexApp(const CLumvexApp&) = delete;
    CLumvexApp& operator=(const CLumvexApp&) = delete;

    // Makes the dialog the main window, runs it modally, lets it go. Always false: there
    // is nothing left to do and the process ends.
    bool InitInstance();

    // The main window: the dialog while InitInstance runs it, otherwise null.
    CLumvexDlg* GetMainWnd() const { return m_pMainWnd; }

    // What the patch run reports to.
    IRunUi& RunUi() { return m_runUi; }

    // The application object, or null when the process has none.
    static CLumvexApp* GetApp();

  private:
    CWinRunUi m_runUi;
    ScopedPatchUi m_registration{&m_runUi};
    CLumvexDlg* m_pMainWnd = nullptr;
};

}  // namespace lumvex
