// The patch run: what one press of the Patch button does.
#include "patchrun/patch_run.h"

#include <QPushButton>

#include "app/app.h"

namespace lumvex {

void CLumvexDlg::OnBnClickedPatch() {
    m_pPatchButton->setEnabled(false);
    m_bPatching = true;  // never cleared: every end of the run ends the program
    CLumvexApp* const app = CLumvexApp::GetApp();
    if (app != nullptr && m_pPatchVerInfo) {
        RunPatchChain(*m_pPatchVerInfo, PatcherPlaces(), app->PatchUi());
    }
    PostQuitRequest();
}

}  // namespace lumvex
