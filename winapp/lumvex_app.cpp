// The application object: the common controls, the run's front registered, the dialog run.
#include "winapp/common_controls.h"
#include "winapp/winapp.h"

namespace lumvex {
namespace {

CLumvexApp* g_pApp = nullptr;

}  // namespace

CLumvexApp::CLumvexApp() {
    // The bar's window class, msctls_progress32, among them.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    g_pApp = this;
}

CLumvexApp::~CLumvexApp() {
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

bool CLumvexApp::InitInstance() {
    CLumvexDlg dialog(m_runUi);
    m_pMainWnd = &dialog;
    // Whether the loop ended through the quit message or the cancel command makes no
    // difference here: either way the program is done.
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

CLumvexApp* CLumvexApp::GetApp() {
    return g_pApp;
}

}  // namespace lumvex
