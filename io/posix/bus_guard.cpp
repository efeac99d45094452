#include "io/posix/bus_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace lumvex::io::bus_guard {
namespace {

// Mappings alive at once: a few per apply, two per file being made on each thread.
constexpr int kSlots = 1024;

// Read by the signal handler, so only lock-free atomics. A slot is filled while
// `state` is kFilling and published by storing kLive.
struct Slot {
    enum : int { kFree, kFilling, kLive };
    std::atomic<int> state{kFree};
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> writable{false};
    std::atomic<bool> damaged{false};
};

Slot g_slots[kSlots];
struct sigaction g_previous;
uintptr_t g_page_size = 4096;  // read once before the handler is installed
std::once_flag g_installed;

// Hands a SIGBUS that is not ours to whoever had it before us.
void PassOn(int signal, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
        g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default action: once the handler is gone, the faulting access runs again and
    // the system ends the process with SIGBUS as if no handler had been there.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
    if (info->si_code <= 0) {
        raise(SIGBUS);  // sent by a process, not raised by a fault: nothing runs again
    }
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code > 0) {
        for (Slot& slot : g_slots) {
            if (slot.state.load(std::memory_order_acquire) != Slot::kLive ||
                address < slot.begin.load() || address >= slot.end.load()) {
                continue;
            }
            const uintptr_t page = g_page_size;
            const int protection = slot.writable.load() ? PROT_READ | PROT_WRITE : PROT_READ;
            void* replaced = mmap(reinterpret_cast<void*>(address / page * page), page, protection,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (replaced != MAP_FAILED) {
                slot.damaged.store(true);
                return;
            }
            break;
        }
    }
    PassOn(signal, info, context);
}

void Install() {
    g_page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

int Register(uint8_t* begin, size_t size, bool writable) {
    std::call_once(g_installed, Install);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        int expected = Slot::kFree;
        if (!slot.state.compare_exchange_strong(expected, Slot::kFilling)) {
            continue;
        }
        slot.begin.store(reinterpret_cast<uintptr_t>(begin));
        slot.end.store(reinterpret_cast<uintptr_t>(begin) + size);
        slot.writable.store(writable);
        slot.damaged.store(false);
        slot.state.store(Slot::kLive, std::memory_order_release);
        return i;
    }
    return -1;
}

bool Damaged(int slot) {
    return slot >= 0 && g_slots[slot].damaged.load();
}

void Unregister(int slot) {
    if (slot >= 0) {
        g_slots[slot].state.store(Slot::kFree, std::memory_order_release);
    }
}

}  // namespace lumvex::io::bus_guard
