// The notices the engine's C entry point sends through its callback, collected for tests
// that call LumvexApplyPatch directly. Test-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumvex::testing {

struct EngineNotice {
    uint32_t id;  // LUMVEX_ID_NOTICE_*
    std::string text;
};

// The notices recorded so far; tests clear it before each call.
extern std::vector<EngineNotice> g_engine_notices;

// A LumvexCallback that records every notice in g_engine_notices and lets the engine go
// on with everything else.
void* RecordEngineNotices(uint32_t id, void* param);

}  // namespace lumvex::testing
