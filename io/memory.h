// How much memory the machine has, for the builder's budgets.
#pragma once

#include <cstdint>

namespace lumvex::io {

// The bytes of physical memory; 0 when the system does not say.
uint64_t PhysicalMemory();

// The bytes of memory that programs could take now without the system swapping (Linux:
// MemAvailable of /proc/meminfo); 0 when the system does not say.
uint64_t AvailableMemory();

}  // namespace lumvex::io
