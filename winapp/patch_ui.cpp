// The patch run's and the engine's view of the program: the main window's bar, message
// boxes, and the messages dispatched while the engine works.
#include <string>
#include <string_view>

#include "winapp/wide.h"
#include "winapp/winapp.h"

namespace lumvex {
namespace {

CLumvexDlg* MainDialog() {
    CLumvexApp* const app = CLumvexApp::GetApp();
    return app != nullptr ? app->GetMainWnd() : nullptr;
}

// UTF-8 to UTF-16, a malformed byte becoming U+FFFD, as a caption is shown whatever it
// holds.
std::u16string FromUtf8Lossy(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return FromWide(wide);
}

}  // namespace

void CWinRunUi::InitProgress(int32_t total) {
    if (CLumvexDlg* const dialog = MainDialog()) {
        dialog->InitProgress(total);
    }
}

void CWinRunUi::StepProgress() {
    if (CLumvexDlg* const dialog = MainDialog()) {
        dialog->StepProgress();
    }
}

void CWinRunUi::ShowEngineNotification(const char* caption) {
    ShowEngineMessageBox(FromUtf8Lossy(caption != nullptr ? caption : ""));
}

void CWinRunUi::ProcessPendingEvents() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Taken here, the quit message would be lost to the modal loop it is meant for:
        // put it back and stop, so the run finds it queued when it ends.
        if (message.message == WM_QUIT) {
            PostMessageW(nullptr, WM_QUIT, message.wParam, message.lParam);
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void CWinRunUi::ShowMessage(const std::u16string& text) {
    CLumvexDlg* const dialog = MainDialog();
    ShowMessageBox(dialog != nullptr ? dialog->GetSafeHwnd() : nullptr, text);
}

}  // namespace lumvex
