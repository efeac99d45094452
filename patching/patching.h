// The binding between the patch run and the patch engine: applying one patch file to
// the installation, and the callback through which the engine reports progress and
// notifications and through which the program stays responsive and can cancel.
//
// Everything here runs on the program's one user-interface thread. The binding knows
// nothing of the toolkit: the program registers an IPatchUi at start-up, which the
// callback reaches as "the main window".
#pragma once

#include <cstdint>
#include <string>

namespace lumvex {

// What the engine callback needs from the program's user interface.
class IPatchUi {
  public:
    virtual ~IPatchUi() = default;

    // The engine announced `total` progress steps for the coming work.
    virtual void InitProgress(int32_t total) = 0;
    // The engine finished one progress step.
    virtual void StepProgress() = 0;
    // The engine reported a failure: show the update-failed message with the engine's
    // own text (UTF-8) as the caption, in a box with no owner; returns once closed.
    virtual void ShowEngineNotification(const char* caption) = 0;
    // Dispatches every pending event without waiting for new ones. Handlers run nested
    // here, among them the dialog's cancel command.
    virtual void ProcessPendingEvents() = 0;
};

// Registers the user interface the callback talks to (null: none). The caller keeps
// ownership and must unregister it before it goes away.
void SetPatchUi(IPatchUi* ui);
IPatchUi* GetPatchUi();

// Registers `ui` for as long as it lives, then puts back the one registered before.
class ScopedPatchUi {
  public:
    explicit ScopedPatchUi(IPatchUi* ui) : previous_(GetPatchUi()) { SetPatchUi(ui); }
    ~ScopedPatchUi() { SetPatchUi(previous_); }
    ScopedPatchUi(const ScopedPatchUi&) = delete;
    ScopedPatchUi& operator=(const ScopedPatchUi&) = delete;

  private:
    IPatchUi* previous_;
};

// The process-wide cancel request: set by the dialog's cancel command, cleared when a
// patch run starts, read after each engine callback and after each recorded patch.
extern bool g_bCancelPatch;

// Applies the patch file `patchFile` to the installation folder `installDir` through
// the engine, synchronously, with RtPatchCallback. True only when the engine applied it
// completely. False without calling the engine when a path cannot be expressed: text
// that is not valid UTF-16, a UTF-8 form of 4096 bytes or more, a double quote in a
// path (it would end the quoted argument early), or a command line of 1024 bytes or
// more.
bool ApplyRtPatch(std::u16string installDir, std::u16string patchFile);

// The engine's callback. Handles the id first (1-4: notification with the engine's text
// in `param`; 6: step total, `param` points to an int32_t; 8: one step; others
// ignored), then returns null when a cancel was asked for, else dispatches every
// pending event and returns a constant empty text.
void* RtPatchCallback(uint32_t id, void* param);

// The engine entry point ApplyRtPatch calls: the engine's own, unless a test replaced
// it. Returns the previous one.
using PatchEntryPoint = int32_t (*)(const char* commandLine,
                                    void* (*callback)(uint32_t id, void* param), uint32_t waitFlag);
PatchEntryPoint SetPatchEntryPointForTesting(PatchEntryPoint entryPoint);

}  // namespace lumvex
