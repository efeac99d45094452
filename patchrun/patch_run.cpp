#include "patchrun/patch_run.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "engine/apply/run_lock.h"
#include "patchrun/chain.h"
#include "patchrun/messages.h"
#include "text/paths.h"
#include "text/utf.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;

// Longest folder text a run takes, in UTF-16 code units, terminating zero not counted.
constexpr size_t kMaxFolderLength = 4095;

// Both folders as absolute paths, read once at the start of a run.
struct RunFolders {
    fs::path package;
    fs::path install;
};

// `place` as an absolute path with "." and ".." resolved as the system resolves them for
// the current folder: the patcher's installation folder is its package folder's parent.
std::optional<fs::path> AbsoluteFolder(const std::u16string& place) {
    const auto utf8 = text::ToUtf8(place);
    if (!utf8) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path folder = fs::absolute(text::PathFromUtf8(utf8->empty() ? "." : *utf8), error);
    if (error) {
        return std::nullopt;
    }
    folder = folder.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();  // no separator at the end
    }
    const auto wide = text::ToUtf16(text::Utf8Of(folder));
    if (!wide || wide->size() > kMaxFolderLength) {
        return std::nullopt;
    }
    return folder;
}

std::optional<RunFolders> ReadRunFolders(const RunPlaces& places) {
    auto package = AbsoluteFolder(places.package);
    auto install = AbsoluteFolder(places.install);
    if (!package || !install) {
        return std::nullopt;
    }
    return RunFolders{std::move(*package), std::move(*install)};
}

// `path` as the engine's command line takes it: UTF-16 with the platform's separators.
std::u16string EngineText(fs::path path) {
    return text::ToUtf16(text::Utf8Of(path.make_preferred())).value_or(u"");
}

// The patch file of `entry`: the package folder's text followed by the entry's path
// ("/" and the listed file name).
fs::path PatchFile(const RunFolders& folders, const SPatchEntry& entry) {
    return text::PathFromUtf8(text::Utf8Of(folders.package) +
                              text::ToUtf8(entry.strPatchPath).value_or(""));
}

// True when the installed version file still holds the three texts `catalogue` read from
// it at start-up: no other run has moved the installation on since.
bool InstalledVersionIsAsRead(const CPatchVerInfo& catalogue) {
    CPatchVerInfo now;
    return LoadCurPatchVer(now, catalogue.m_strCurVerFile) &&
           now.m_ClientVer.strVer == catalogue.m_ClientVer.strVer &&
           now.m_strClientDate == catalogue.m_strClientDate &&
           now.m_LauncherVer.strVer == catalogue.m_LauncherVer.strVer;
}

// Takes the installation for the whole run: its run lock, held until the last write of
// the version file, so no other patcher or tool works on it in between. Under the lock,
// what a save killed half way left is removed, and the version file must still say what
// start-up read; a catalogue read before another run moved the installation on would
// re-apply old patches and write an older version over a newer one.
std::optional<apply::RunLock> HoldInstallation(const RunFolders& folders,
                                               const CPatchVerInfo& catalogue, IRunUi& ui) {
    apply::RunLock lock = apply::RunLock::Take(text::Utf8Of(folders.install));
    if (!lock.held()) {
        // A lock file that cannot serve says what to do about it, as the engine's notices
        // do; another run holding the installation needs no more than the failed message.
        if (lock.status() != apply::RunLock::Status::kBusy) {
            ui.ShowEngineNotification(lock.error().c_str());
        }
        return std::nullopt;
    }
    RemoveCurPatchVerLeftovers(catalogue.m_strCurVerFile);
    if (!InstalledVersionIsAsRead(catalogue)) {
        return std::nullopt;
    }
    return lock;
}

RunResult Failed(IRunUi& ui, RunResult result, RunFailure failure) {
    ui.ShowMessage(g_strErrUpdateFail);
    result.end = RunEnd::kFailed;
    result.failure = failure;
    return result;
}

}  // namespace

RunResult RunPatchChain(CPatchVerInfo& catalogue, const RunPlaces& places, IRunUi& ui) {
    g_bCancelPatch = false;
    RunResult result;
    // A run that cannot tell where it stands, or cannot have the installation to itself,
    // fails as a patch would, having changed nothing.
    const auto folders = ReadRunFolders(places);
    const auto lock = folders ? HoldInstallation(*folders, catalogue, ui) : std::nullopt;
    if (!lock) {
        return Failed(ui, std::move(result), RunFailure::kStart);
    }
    const std::u16string install = EngineText(folders->install);
    RunFailure failure = RunFailure::kNone;
    const bool done = WalkChain(
        catalogue,
        [&](const SPatchEntry& entry) {
            if (ApplyRtPatch(install, EngineText(PatchFile(*folders, entry)))) {
                return true;
            }
            result.failed = &entry;
            failure = RunFailure::kApply;
            return false;
        },
        [&](const SPatchEntry& entry) {
            // A version file left behind the tree would make every later run re-apply
            // this patch's predecessors to a tree they no longer fit: stop here, one
            // patch ahead at most, which the next run repairs by applying it again.
            if (!SaveCurPatchVer(catalogue, catalogue.m_strCurVerFile)) {
                result.failed = &entry;
                failure = RunFailure::kRecord;
                return false;
            }
            result.recorded.push_back(&entry);
            return !g_bCancelPatch;
        });
    if (done) {
        ui.ShowMessage(g_strUpdateDone);
        result.end = RunEnd::kDone;
        return result;
    }
    // A cancel ends the run silently, after an interrupted patch was undone or a
    // completed one recorded; a failed write fails the run even then.
    if (failure == RunFailure::kRecord || (failure == RunFailure::kApply && !g_bCancelPatch)) {
        return Failed(ui, std::move(result), failure);
    }
    result.end = RunEnd::kCancelled;
    return result;
}

}  // namespace lumvex
