// The patcher program's shell: the application object, the main dialog with its start-up
// checks and progress bar, the way every message reaches the user, and the state the
// patch run shares with them.
//
// Everything here runs on the one user-interface thread. All paths are relative to the
// process's current folder, which must be the patch package folder (the one holding
// "PatchVerList.XML"), itself a direct sub-folder of the game installation.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/patch_ui.h"
#include "catalog/catalog.h"
#include "patching/patching.h"
#include "patchrun/messages.h"
#include "patchrun/progress.h"

class QProgressBar;
class QPushButton;

namespace lumvex {

// The title every message box carries: the file name of the running executable without
// its folder and without its last extension ("Lumvex" for ".../Lumvex" or "Lumvex.exe").
QString ApplicationTitle();

// Shows one of the program's own messages: a modal box owned by `owner` (null for none)
// with the caption ApplicationTitle(), the warning icon and a single OK button. Returns
// only once the user has closed it. Every message box of the program goes through here.
void ShowMessageBox(QWidget* owner, const std::u16string& text);

// Shows the patch engine's notification: the update-failed message with the engine's own
// text as the caption, in a box with no owner and no icon, one OK button; returns once
// closed. The box blocks no other window: the dialog behind it stays live, so its close
// box still asks the run to cancel while the notification waits.
void ShowEngineMessageBox(const QString& caption);

// What both functions above call to put a box on the screen and wait for it:
// Qt::ApplicationModal for the program's own messages, Qt::NonModal for the engine's.
using MessageBoxPresenter =
    std::function<void(QWidget* owner, const QString& caption, const QString& text,
                       QMessageBox::Icon icon, Qt::WindowModality modality)>;

// Replaces the presenter (an empty function restores the real one) and returns the one
// that was in place, so that a test can read what would be shown without a person.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// The application icon: one 32 x 32 image, 24-bit colour, the drawing both patchers
// share (appicon/app_icon.h).
QImage MakeApplicationIconImage();

// The main dialog: a fixed-size window titled "Lumvex" with the Patch button on the left
// and a progress bar (0..10000, no text) on the right.
//
// Life of one dialog, as DoModal runs it: OnInitDialog makes the start-up checks; on the
// first failing one it shows that check's message and posts the quit request, and the
// modal loop ends at once; otherwise the dialog is Ready with Patch enabled and waits.
// Escape and the close box are the cancel command (OnCancel). While a patch run is in
// progress the dialog's keyboard handling is off, so only the close box cancels. When the
// loop ends, the window is destroyed and the catalogue with it (DestroyWindow).
class CLumvexDlg : public QDialog {
    Q_OBJECT

  public:
    // The result DoModal returns when the loop was ended by the quit request.
    static constexpr int kQuitResult = -1;

    CLumvexDlg();
    ~CLumvexDlg() override;

    // Runs the dialog's whole life: OnInitDialog, the modal loop, DestroyWindow. Returns
    // QDialog::Rejected after the cancel command, kQuitResult after the quit request.
    int DoModal();

    // The start-up checks (StartUp in patchrun/startup.h, from the patch package folder
    // that is the current folder), the first failing one refusing with its message. The
    // catalogue exists from the patch list on, also after a refusal, until DestroyWindow.
    // True when Ready (Patch enabled); false after a refusal, whose message has been
    // shown and whose quit request is posted.
    bool OnInitDialog();

    // Starts a new operation of `total` steps (0 stands for 10000): the bar goes empty.
    void InitProgress(int32_t total);

    // One step done. The position stops at the total; before any InitProgress the bar
    // stays empty. The bar shows position / total * 10000 (double precision, truncated).
    void StepProgress();

    // Posts the quit request: once the event loop next runs, the dialog's modal loop ends
    // with kQuitResult. Unlike the cancel command it leaves g_bCancelPatch alone.
    void PostQuitRequest();

    // The cancel command: sets g_bCancelPatch, then ends the dialog with Rejected.
    void OnCancel();

    // Frees the catalogue, then destroys the window. Always true.
    bool DestroyWindow();

    // The catalogue; null before OnInitDialog reaches step 3 and after DestroyWindow.
    const CPatchVerInfo* GetPatchVerInfo() const { return m_pPatchVerInfo.get(); }

  public slots:
    // Escape and the close box arrive here.
    void reject() override;

  protected:
    // The dialog's keys (Escape cancels, Enter presses the default button), except while
    // a patch run is in progress.
    void keyPressEvent(QKeyEvent* event) override;

  private slots:
    // The Patch button's handler: disables the button and the dialog's keys, runs the
    // patch run (RunPatchChain in patchrun/patch_run.h), and posts the quit request
    // however it ends.
    void OnBnClickedPatch();

  private:
    bool Refuse(const std::u16string& message);
    void ShowProgress();

    QIcon m_hIcon;
    QProgressBar* m_ctrlProgress = nullptr;  // child of the dialog
    QPushButton* m_pPatchButton = nullptr;   // child of the dialog
    std::unique_ptr<CPatchVerInfo> m_pPatchVerInfo;
    bool m_bPatching = false;   // inside OnBnClickedPatch
    CProgressSteps m_progress;  // the engine's steps, mapped onto the bar
};

// The application object: one per process, made by main. InitInstance runs the whole
// program; the dialog it runs is the main window for as long as the dialog exists, and
// that is how the patch engine's progress reaches the bar.
class CLumvexApp : public QApplication {
  public:
    // Registers the application as the user interface of the patch engine's callback.
    CLumvexApp(int& argc, char** argv);
    ~CLumvexApp() override;

    // Creates the dialog, makes it the main window, runs it modally, lets it go. Always
    // false: there is nothing left to do and the process ends.
    bool InitInstance();

    // The main window: the dialog while InitInstance runs it, otherwise null.
    CLumvexDlg* GetMainWnd() const { return m_pMainWnd; }

    // The running application object, or null when the process has none.
    static CLumvexApp* GetApp();

    // The user interface the patch run and the engine's callback talk to.
    IRunUi& PatchUi() { return m_patchUi; }

  private:
    CLumvexDlg* m_pMainWnd = nullptr;
    CAppPatchUi m_patchUi;
};

}  // namespace lumvex
