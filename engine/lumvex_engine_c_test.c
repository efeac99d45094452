/* Compiled as C: the public header must be usable from C, with C linkage. */
#include <stddef.h>

#include "engine/lumvex_engine.h"

static void* IgnoreCall(uint32_t id, void* param) {
    (void)id;
    return param != NULL ? param : (void*)"";
}

int32_t ApplyFromC(const char* command_line) {
    return LumvexApplyPatch(command_line, IgnoreCall, 1u);
}
