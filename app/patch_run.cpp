// The patch run: what one press of the Patch button does.
#include <QPushButton>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/app.h"
#include "patching/patching.h"
#include "text/utf.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

struct RunFolders {
    std::u16string patch;    // the current folder, holding the patch list and files
    std::u16string install;  // its parent, the game installation
};

// Longest folder text the run takes, terminating zero not counted.
constexpr size_t kMaxFolderLength = 4095;

std::optional<std::u16string> CurrentFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    if (error) {
        return std::nullopt;
    }
    auto wide = text::ToUtf16(folder.string());
    if (!wide || wide->size() > kMaxFolderLength) {
        return std::nullopt;
    }
    return wide;
}

// Reads the patch folder, then the installation folder by stepping into "../" and back,
// so that both are absolute, complete texts before the first patch.
std::optional<RunFolders> ReadRunFolders() {
    const auto patch = CurrentFolder();
    if (!patch) {
        return std::nullopt;
    }
    std::error_code error;
    const std::filesystem::path patch_path = std::filesystem::current_path(error);
    if (error) {
        return std::nullopt;
    }
    std::filesystem::current_path("../", error);
    const auto install = error ? std::nullopt : CurrentFolder();
    std::filesystem::current_path(patch_path, error);
    if (!install || error) {
        return std::nullopt;
    }
    return RunFolders{*patch, *install};
}

}  // namespace

void CLumvexDlg::OnBnClickedPatch() {
    m_pPatchButton->setEnabled(false);
    m_bPatching = true;  // never cleared: every end of the run ends the program
    g_bCancelPatch = false;

    // A run that cannot tell where it stands fails as a patch would.
    const auto folders = ReadRunFolders();
    const SPatchEntry* entry = m_pPatchVerInfo->FindNextDiffPatch();
    while (entry != nullptr) {
        // On this platform "/" is the separator of both texts, so they pass unchanged.
        if (!folders || !ApplyRtPatch(folders->install, folders->patch + entry->strPatchPath)) {
            if (!g_bCancelPatch) {
                ShowMessageBox(this, g_strErrUpdateFail);
            }
            PostQuitRequest();
            return;
        }
        m_pPatchVerInfo->RecordAppliedPatch(*entry);
        SaveCurPatchVer(*m_pPatchVerInfo, m_pPatchVerInfo->m_strCurVerFile);
        if (g_bCancelPatch) {
            PostQuitRequest();
            return;
        }
        entry = m_pPatchVerInfo->FindNextDiffPatch();
    }
    ShowMessageBox(this, g_strUpdateDone);
    PostQuitRequest();
}

}  // namespace lumvex
