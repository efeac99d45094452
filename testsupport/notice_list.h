// An observer of the engine's apply that goes on through every step and keeps the
// notices it is sent, one a line, for tests that call apply::ApplyPatchFile. Test-only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/apply/apply.h"

namespace lumvex::testing {

class NoticeList : public apply::Observer {
  public:
    bool Start(int32_t) override { return true; }
    bool Step() override { return true; }
    bool Heartbeat() override { return true; }
    void Notify(apply::NoticeKind, const std::string& text) override { notices += text + "\n"; }

    std::string notices;  // every notice's text, each followed by a newline
};

}  // namespace lumvex::testing
