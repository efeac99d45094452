// Every message box of the program: its caption, the log record it leaves, and the one
// place that puts it on the screen.
#include <string_view>
#include <utility>

#include "patchrun/messages.h"
#include "winapp/wide.h"
#include "winapp/winapp.h"

namespace lumvex {
namespace {

// The longest path Windows hands out, terminating zero included.
constexpr DWORD kLongestPath = 32768;

// The real box: MessageBoxW, which waits in a loop of its own until the player presses
// OK or closes it, dispatching the thread's other messages meanwhile.
void PresentOnScreen(HWND owner, const std::u16string& caption, const std::u16string& text,
                     UINT style) {
    MessageBoxW(owner, ToWide(text).c_str(), ToWide(caption).c_str(), style);
}

MessageBoxPresenter& CurrentPresenter() {
    static MessageBoxPresenter presenter = PresentOnScreen;
    return presenter;
}

void Present(HWND owner, const std::u16string& caption, const std::u16string& text, UINT style) {
    AppendToMessageLog(caption, text);
    CurrentPresenter()(owner, caption, text, style);
}

// The running executable's full path, however long; empty when Windows cannot tell.
std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A path that filled the buffer may have been cut short: try a larger one.
        if (length < path.size() || path.size() >= kLongestPath) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::u16string ApplicationTitle() {
    const std::wstring path = ExecutablePath();
    std::wstring_view name = path;
    const size_t folder_end = name.find_last_of(L"\\/");
    if (folder_end != std::wstring_view::npos) {
        name.remove_prefix(folder_end + 1);
    }
    const size_t extension = name.rfind(L'.');
    if (extension != std::wstring_view::npos) {
        name = name.substr(0, extension);
    }
    return FromWide(name);
}

void ShowMessageBox(HWND owner, const std::u16string& text) {
    Present(owner, ApplicationTitle(), text, MB_OK | MB_ICONEXCLAMATION);
}

void ShowEngineMessageBox(const std::u16string& caption) {
    Present(nullptr, caption, g_strErrUpdateFail, MB_OK);
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    if (!presenter) {
        presenter = PresentOnScreen;
    }
    return std::exchange(CurrentPresenter(), std::move(presenter));
}

}  // namespace lumvex
