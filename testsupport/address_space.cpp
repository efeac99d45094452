/*
 * Reserves a range of addresses with no access rights, through VirtualAlloc on Windows and mmap
 * elsewhere. Both constructors turn a refusal into a null start_, which the destructors check
 * before they give the range back.
 */
#include "testsupport/address_space.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace lumvex::testing {

#ifdef _WIN32

ReservedAddressSpace::ReservedAddressSpace(size_t size) : size_(size) {
    start_ = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

ReservedAddressSpace::~ReservedAddressSpace() {
    if (start_ != nullptr) {
        // MEM_RELEASE demands a size of 0 and frees the whole reservation.
        VirtualFree(start_, 0, MEM_RELEASE);
    }
}

#else

ReservedAddressSpace::ReservedAddressSpace(size_t size) : size_(size) {
    void* start =
        mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it is mapped to the null that
    // reserved() tests.
    start_ = start == MAP_FAILED ? nullptr : start;
}

ReservedAddressSpace::~ReservedAddressSpace() {
    if (start_ != nullptr) {
        munmap(start_, size_);
    }
}

#endif

}  // namespace lumvex::testing
