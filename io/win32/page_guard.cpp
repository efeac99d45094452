#include "io/win32/page_guard.h"

#include <windows.h>

#include <mutex>

namespace lumvex::io::page_guard {
namespace {

// Mappings alive at once: a few per apply, two per file being made on each thread.
constexpr int kSlots = 1024;

struct Slot {
    bool live = false;
    uintptr_t begin = 0;
    size_t size = 0;
    bool writable = false;
    bool replaced = false;  // the view is gone; zero memory stands in its place
    bool damaged = false;
};

std::mutex g_mutex;
Slot g_slots[kSlots];
uintptr_t g_page_size = 4096;
std::once_flag g_installed;

Slot* SlotHolding(uintptr_t address) {
    for (Slot& slot : g_slots) {
        if (slot.live && address >= slot.begin && address - slot.begin < slot.size) {
            return &slot;
        }
    }
    return nullptr;
}

bool Committed(uintptr_t page) {
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(reinterpret_cast<void*>(page), &info, sizeof info) != 0 &&
           info.State == MEM_COMMIT;
}

// Puts reserved addresses in place of the view of `slot`.
bool ReplaceView(Slot& slot) {
    void* begin = reinterpret_cast<void*>(slot.begin);
    if (!UnmapViewOfFile(begin)) {
        return false;
    }
    // Nothing else may take these addresses while the mapping lives; should another
    // thread have taken them in between, the fault goes on unhandled.
    if (VirtualAlloc(begin, slot.size, MEM_RESERVE, PAGE_NOACCESS) != begin) {
        return false;
    }
    slot.replaced = true;
    return true;
}

// Makes the faulting access at `address` go on over a zero page, if it is ours to handle.
bool Repair(DWORD code, uintptr_t address) {
    const std::lock_guard lock(g_mutex);
    Slot* slot = SlotHolding(address);
    // An access violation is ours only in a range already replaced (a page not committed
    // yet, or one touched while another thread was replacing the view).
    if (slot == nullptr || (code == EXCEPTION_ACCESS_VIOLATION && !slot->replaced)) {
        return false;
    }
    const uintptr_t page = address / g_page_size * g_page_size;
    if (!slot->replaced && !ReplaceView(*slot)) {
        return false;
    }
    if (Committed(page)) {
        // Committed already: a fault a zero page cannot cure (a write to a read-only one).
        return code != EXCEPTION_ACCESS_VIOLATION;
    }
    const DWORD protection = slot->writable ? PAGE_READWRITE : PAGE_READONLY;
    if (VirtualAlloc(reinterpret_cast<void*>(page), g_page_size, MEM_COMMIT, protection) ==
        nullptr) {
        return false;
    }
    slot->damaged = true;
    return true;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    const DWORD code = record->ExceptionCode;
    if ((code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
        record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return Repair(code, record->ExceptionInformation[1]) ? EXCEPTION_CONTINUE_EXECUTION
                                                         : EXCEPTION_CONTINUE_SEARCH;
}

void Install() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    g_page_size = info.dwPageSize;
    AddVectoredExceptionHandler(1, OnException);
}

}  // namespace

int Register(uint8_t* begin, size_t size, bool writable) {
    std::call_once(g_installed, Install);
    const std::lock_guard lock(g_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!g_slots[i].live) {
            g_slots[i] = Slot{.live = true,
                              .begin = reinterpret_cast<uintptr_t>(begin),
                              .size = size,
                              .writable = writable};
            return i;
        }
    }
    return -1;
}

bool Damaged(int slot) {
    const std::lock_guard lock(g_mutex);
    return slot >= 0 && g_slots[slot].damaged;
}

void Release(int slot) {
    if (slot < 0) {
        return;
    }
    const std::lock_guard lock(g_mutex);
    Slot& released = g_slots[slot];
    void* begin = reinterpret_cast<void*>(released.begin);
    if (released.replaced) {
        VirtualFree(begin, 0, MEM_RELEASE);
    } else {
        UnmapViewOfFile(begin);
    }
    released = Slot{};
}

}  // namespace lumvex::io::page_guard
