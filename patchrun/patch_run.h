// The patch run: what one press of Patch does, the same for both patcher windows and for
// `lumvex-pack check-package`. It takes the installation for itself (the run lock), makes
// sure the version file still says what start-up read, then applies the catalogue's
// next newer patch through the engine binding and records it in the version file, one
// after the other, until none is left, one fails, or a cancel is asked for; and it
// chooses the message the run ends with.
//
// Everything runs on the caller's thread. The engine's progress and notices reach the
// window through the IPatchUi the front registered (patching/patching.h); the run's own
// messages go through IRunUi.
#pragma once

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "patching/patching.h"
#include "patchrun/startup.h"

namespace lumvex {

// What a run needs of the front that started it, besides the engine's callback.
class IRunUi : public IPatchUi {
  public:
    // Shows one of the program's own messages (g_strErrUpdateFail or g_strUpdateDone):
    // a modal box owned by the window, the warning icon, one OK button and the program's
    // name as its caption. Returns once the player has closed it.
    virtual void ShowMessage(const std::u16string& text) = 0;
};

// How a run ended. Each end but kCancelled has shown its message by the time the run
// returns; the front then ends the program.
enum class RunEnd {
    kDone,       // no newer patch is left: g_strUpdateDone
    kFailed,     // a patch, the lock or a version-file write failed: g_strErrUpdateFail
    kCancelled,  // a cancel came: the patch it interrupted is undone, no message
};

// What failed, when a run ends with kFailed.
enum class RunFailure {
    kNone,
    kStart,   // the folders, the run lock, or a version file changed since start-up
    kApply,   // the engine did not apply `failed`
    kRecord,  // `failed` was applied, but the version file could not be rewritten
};

struct RunResult {
    RunEnd end = RunEnd::kFailed;
    RunFailure failure = RunFailure::kNone;
    // The patches applied and recorded in the version file, in order (entries of the
    // catalogue the run was given).
    std::vector<const SPatchEntry*> recorded;
    const SPatchEntry* failed = nullptr;  // with kApply and kRecord
};

// Runs the chain on `catalogue`, loaded by StartUp(`places`) with kReady. `ui` must be
// the registered IPatchUi while the run lasts (SetPatchUi). Clears g_bCancelPatch first.
//
//  1. Reads both folders as absolute paths. Under the installation's run lock, held to
//     the end of the run, it removes what a killed write of the version file left and
//     re-reads the version file: a run that cannot lock, or whose version file changed
//     since start-up, fails having changed nothing.
//  2. For each next newer patch (CPatchVerInfo::FindNextDiffPatch): ApplyRtPatch with
//     the installation folder and the package folder joined with the entry's path, in
//     the platform's separators. A failure ends the run (kCancelled when a cancel was
//     asked, else kFailed); nothing is recorded for that patch.
//  3. Records the patch in the catalogue and rewrites the version file. A failed write
//     ends the run with kFailed: the installation is then one patch ahead of its
//     version file, which the next run repairs by applying that patch again.
//  4. A cancel asked during the patch ends the run here, the patch recorded.
RunResult RunPatchChain(CPatchVerInfo& catalogue, const RunPlaces& places, IRunUi& ui);

}  // namespace lumvex
