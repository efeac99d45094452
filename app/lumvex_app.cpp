#include "app/app.h"

namespace lumvex {

CLumvexApp::CLumvexApp(int& argc, char** argv) : QApplication(argc, argv) {
    SetPatchUi(&m_patchUi);
}

CLumvexApp::~CLumvexApp() {
    if (GetPatchUi() == &m_patchUi) {
        SetPatchUi(nullptr);
    }
}

bool CLumvexApp::InitInstance() {
    CLumvexDlg dialog;
    m_pMainWnd = &dialog;
    // Whether the loop ended through the quit request or the cancel command makes no
    // difference here: either way the program is done.
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

CLumvexApp* CLumvexApp::GetApp() {
    return dynamic_cast<CLumvexApp*>(QCoreApplication::instance());
}

}  // namespace lumvex
