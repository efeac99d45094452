/*
 * Appends each notice whose id lies in the notice range to one global list, which keeps growing
 * across calls until a test clears it.
 */
#include "testsupport/engine_notices.h"

#include "engine/lumvex_engine.h"

namespace lumvex::testing {

std::vector<EngineNotice> g_engine_notices;

void* RecordEngineNotices(uint32_t id, void* param) {
    // Static, so the pointer handed back stays valid after the return.
    static char go_on[] = "";
    if (id >= LUMVEX_ID_NOTICE_PATCH_FILE && id <= LUMVEX_ID_NOTICE_WRITE) {
        g_engine_notices.push_back({id, static_cast<const char*>(param)});
    }
    return go_on;
}

}  // namespace lumvex::testing
