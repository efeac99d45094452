// The patch run: what one press of the Patch button does.
#include <QPushButton>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/app.h"
#include "engine/apply/run_lock.h"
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

// True when the installed version file still holds the three texts `info` read from it
// at start-up: no other run has moved the installation on since.
bool InstalledVersionIsAsRead(const CPatchVerInfo& info) {
    CPatchVerInfo now;
    return LoadCurPatchVer(now, info.m_strCurVerFile) &&
           now.m_ClientVer.strVer == info.m_ClientVer.strVer &&
           now.m_strClientDate == info.m_strClientDate &&
           now.m_LauncherVer.strVer == info.m_LauncherVer.strVer;
}

// Takes the installation for the whole run: its run lock, held until the last write of
// the version file, so no other patcher or tool works on it in between. Under the lock,
// what a save killed half way left is removed, and the version file must still say what
// start-up read; a catalogue read before another run moved the installation on would
// re-apply old patches and write an older version over a newer one.
std::optional<apply::RunLock> HoldInstallation(const RunFolders& folders,
                                               const CPatchVerInfo& info) {
    const auto install = text::ToUtf8(folders.install);
    if (!install) {
        return std::nullopt;
    }
    apply::RunLock lock = apply::RunLock::Take(*install);
    if (!lock.held()) {
        // A lock file that cannot serve says what to do about it, as the engine's notices
        // do; another run holding the installation needs no more than the failed message.
        if (lock.status() != apply::RunLock::Status::kBusy) {
            ShowEngineMessageBox(QString::fromStdString(lock.error()));
        }
        return std::nullopt;
    }
    RemoveCurPatchVerLeftovers(info.m_strCurVerFile);
    if (!InstalledVersionIsAsRead(info)) {
        return std::nullopt;
    }
    return lock;
}

}  // namespace

void CLumvexDlg::OnBnClickedPatch() {
    m_pPatchButton->setEnabled(false);
    m_bPatching = true;  // never cleared: every end of the run ends the program
    g_bCancelPatch = false;

    // A run that cannot tell where it stands, or cannot have the installation to itself,
    // fails as a patch would, having changed nothing.
    const auto folders = ReadRunFolders();
    const auto lock = folders ? HoldInstallation(*folders, *m_pPatchVerInfo) : std::nullopt;
    if (!lock) {
        ShowMessageBox(this, g_strErrUpdateFail);
        PostQuitRequest();
        return;
    }
    const SPatchEntry* entry = m_pPatchVerInfo->FindNextDiffPatch();
    while (entry != nullptr) {
        // On this platform "/" is the separator of both texts, so they pass unchanged.
        if (!ApplyRtPatch(folders->install, folders->patch + entry->strPatchPath)) {
            if (!g_bCancelPatch) {
                ShowMessageBox(this, g_strErrUpdateFail);
            }
            PostQuitRequest();
            return;
        }
        m_pPatchVerInfo->RecordAppliedPatch(*entry);
        // A version file left behind the tree would make every later run re-apply this
        // patch's predecessors to a tree they no longer fit: stop here, one patch ahead
        // at most, which the next run repairs by applying this patch again.
        if (!SaveCurPatchVer(*m_pPatchVerInfo, m_pPatchVerInfo->m_strCurVerFile)) {
            ShowMessageBox(this, g_strErrUpdateFail);
            PostQuitRequest();
            return;
        }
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
