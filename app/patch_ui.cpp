/*
 * Looks up the main dialog afresh for each progress call or run message instead of keeping a
 * pointer, so progress is dropped while no dialog exists.
 */
#include "app/patch_ui.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QString>

#include "app/app.h"

namespace lumvex {
namespace {

// Null without an application object or a main window, so check before dereferencing.
CLumvexDlg* MainDialog() {
    CLumvexApp* const app = CLumvexApp::GetApp();
    return app != nullptr ? app->GetMainWnd() : nullptr;
}

}  // namespace

void CAppPatchUi::InitProgress(int32_t total) {
    if (CLumvexDlg* const dialog = MainDialog()) {
        dialog->InitProgress(total);
    }
}

void CAppPatchUi::StepProgress() {
    if (CLumvexDlg* const dialog = MainDialog()) {
        dialog->StepProgress();
    }
}

void CAppPatchUi::ShowEngineNotification(const char* caption) {
    // QString::fromUtf8 turns a null caption into a null string.
    ShowEngineMessageBox(QString::fromUtf8(caption));
}

void CAppPatchUi::ShowMessage(const std::u16string& text) {
    // Unlike progress, this goes ahead even with a null dialog.
    ShowMessageBox(MainDialog(), text);
}

void CAppPatchUi::ProcessPendingEvents() {
    // Everything already queued, repaints and the close box among them; never waits.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace lumvex
