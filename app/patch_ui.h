// How the patch run and the engine's callback reach the program: progress goes to the
// dialog that is the application's main window, the run's messages and the engine's
// notices to message boxes, and pending events are dispatched so the window stays alive
// while a patch is applied.
#pragma once

#include "patchrun/patch_run.h"

namespace lumvex {

class CAppPatchUi final : public IRunUi {
  public:
    void InitProgress(int32_t total) override;
    void StepProgress() override;
    void ShowEngineNotification(const char* caption) override;
    void ProcessPendingEvents() override;
    void ShowMessage(const std::u16string& text) override;
};

}  // namespace lumvex
