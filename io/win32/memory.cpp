// How much memory the machine has, on Windows.
#include "io/memory.h"

#include <windows.h>

namespace lumvex::io {
namespace {

bool MemoryStatus(MEMORYSTATUSEX* status) {
    status->dwLength = sizeof *status;
    return GlobalMemoryStatusEx(status) != 0;
}

}  // namespace

uint64_t PhysicalMemory() {
    MEMORYSTATUSEX status;
    return MemoryStatus(&status) ? status.ullTotalPhys : 0;
}

uint64_t AvailableMemory() {
    MEMORYSTATUSEX status;
    return MemoryStatus(&status) ? status.ullAvailPhys : 0;
}

}  // namespace lumvex::io
