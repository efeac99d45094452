// The main dialog: its window, its modal loop, its start-up checks and its progress bar.
#include "patching/patching.h"
#include "winapp/common_controls.h"
#include "winapp/resource.h"
#include "winapp/winapp.h"

namespace lumvex {
namespace {

// BeginPaint and EndPaint around one WM_PAINT.
class PaintScope {
  public:
    explicit PaintScope(HWND window) : window_(window), dc_(BeginPaint(window, &paint_)) {}
    ~PaintScope() { EndPaint(window_, &paint_); }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    HDC dc() const { return dc_; }

  private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

}  // namespace

CLumvexDlg::CLumvexDlg(IRunUi& run_ui)
    : m_runUi(run_ui),
      m_hIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

CLumvexDlg::~CLumvexDlg() {
    DestroyWindow();
}

int CLumvexDlg::DoModal() {
    const int result = Create() ? RunModalLoop() : kQuitResult;
    DestroyWindow();
    return result;
}

bool CLumvexDlg::Create() {
    m_bEnded = false;
    // OnInitDialog runs inside, at WM_INITDIALOG, once m_hWnd is known (DialogProc).
    return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_LUMVEX_DIALOG),
                              nullptr, &CLumvexDlg::DialogProc,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

int CLumvexDlg::RunModalLoop() {
    MSG message;
    while (!m_bEnded) {
        // 0: the quit message; -1: the queue failed, and waiting on would never end.
        if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
            return kQuitResult;
        }
        if (m_bPatching || !IsDialogMessageW(m_hWnd, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return m_nModalResult;
}

INT_PTR CALLBACK CLumvexDlg::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        auto* const dialog = reinterpret_cast<CLumvexDlg*>(lparam);
        SetWindowLongPtrW(window, DWLP_USER, lparam);
        dialog->m_hWnd = window;
        dialog->OnInitDialog();
        // The focus is already where OnInitDialog put it.
        return FALSE;
    }
    auto* const dialog = reinterpret_cast<CLumvexDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    if (dialog == nullptr) {
        return FALSE;
    }
    if (message == WM_NCDESTROY) {
        dialog->m_hWnd = nullptr;
        return FALSE;
    }
    return dialog->OnMessage(message, wparam);
}

INT_PTR CLumvexDlg::OnMessage(UINT message, WPARAM wparam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wparam), HIWORD(wparam));
            return TRUE;
        case WM_CLOSE:  // the close box and the system menu's Close
            OnCancel();
            return TRUE;
        case WM_PAINT:
            if (IsIconic(m_hWnd)) {
                OnPaintIconic();
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_hIcon);
        default:
            return FALSE;
    }
}

void CLumvexDlg::OnCommand(WORD id, WORD notification) {
    if (id == IDCANCEL) {  // Escape, through IsDialogMessageW
        OnCancel();
    } else if (id == IDC_PATCH_BUTTON && notification == BN_CLICKED) {
        OnBnClickedPatch();
    }
}

bool CLumvexDlg::OnInitDialog() {
    SendDlgItemMessageW(m_hWnd, IDC_PATCH_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, kBarRange));
    // The title bar, the task bar and the Alt+Tab list draw it from these two.
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    CenterInWorkArea();

    Startup startup = StartUp(PatcherPlaces());
    m_pPatchVerInfo = std::move(startup.catalogue);
    if (startup.status != StartupStatus::kReady) {
        return Refuse(startup.status);
    }
    EnableWindow(Item(IDC_PATCH_BUTTON), TRUE);
    SetFocus(Item(IDC_PATCH_BUTTON));
    return true;
}

bool CLumvexDlg::Refuse(StartupStatus status) {
    // A press that slipped in before the quit message must not start a run.
    EnableWindow(Item(IDC_PATCH_BUTTON), FALSE);
    ShowMessageBox(m_hWnd, *StartupMessage(status));
    PostQuitRequest();
    return false;
}

void CLumvexDlg::CenterInWorkArea() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    RECT window{};
    if (!GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(m_hWnd, &window)) {
        return;
    }
    const RECT& work = monitor.rcWork;
    const int x = work.left + (work.right - work.left - (window.right - window.left)) / 2;
    const int y = work.top + (work.bottom - work.top - (window.bottom - window.top)) / 2;
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CLumvexDlg::OnBnClickedPatch() {
    EnableWindow(Item(IDC_PATCH_BUTTON), FALSE);
    m_bPatching = true;  // never cleared: every end of the run ends the program
    RunPatchChain(*m_pPatchVerInfo, PatcherPlaces(), m_runUi);
    PostQuitRequest();
}

void CLumvexDlg::OnPaintIconic() {
    const PaintScope paint(m_hWnd);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(paint.dc()), 0);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(paint.dc(), x, y, m_hIcon);
}

void CLumvexDlg::InitProgress(int32_t total) {
    m_progress.Init(total);
    SendDlgItemMessageW(m_hWnd, IDC_PATCH_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, kBarRange));
    ShowProgress();
}

void CLumvexDlg::StepProgress() {
    m_progress.Step();
    ShowProgress();
}

void CLumvexDlg::ShowProgress() {
    SendDlgItemMessageW(m_hWnd, IDC_PATCH_PROGRESS, PBM_SETPOS,
                        static_cast<WPARAM>(m_progress.BarValue()), 0);
}

void CLumvexDlg::PostQuitRequest() {
    PostMessageW(nullptr, WM_QUIT, 0, 0);
}

void CLumvexDlg::OnCancel() {
    g_bCancelPatch = true;
    EndDialog(IDCANCEL);
}

void CLumvexDlg::EndDialog(int result) {
    m_nModalResult = result;
    m_bEnded = true;
    // Hides the window and wakes the loop, which then sees m_bEnded.
    if (m_hWnd != nullptr) {
        ::EndDialog(m_hWnd, result);
    }
}

bool CLumvexDlg::DestroyWindow() {
    m_pPatchVerInfo.reset();
    if (m_hWnd != nullptr) {
        ::DestroyWindow(m_hWnd);  // WM_NCDESTROY clears m_hWnd
    }
    return true;
}

}  // namespace lumvex
