// How the patch engine's callback reaches the program: progress goes to the dialog that
// is the application's main window, notifications to a message box, and pending events
// are dispatched so the window stays alive while a patch is applied.
#pragma once

#include "patching/patching.h"

namespace lumvex {

class CAppPatchUi final : public IPatchUi {
  public:
    void InitProgress(int32_t total) override;
    void StepProgress() override;
    void ShowEngineNotification(const char* caption) override;
    void ProcessPendingEvents() override;
};

}  // namespace lumvex
