/*
 * Keeps the table that maps io's small descriptor numbers to Windows handles and to what is tied
 * to them. Adopt puts a handle into a free slot, the lookups copy data out of it, and Close
 * empties the slot and then releases what it held. One mutex guards the slots, and each public
 * function takes it itself, so none may call another while holding it. Numbers are reused once
 * closed.
 */
#include "io/win32/handles.h"

#include <cerrno>
#include <mutex>
#include <vector>

#include "io/win32/errors.h"

namespace lumvex::io::win32 {
namespace {

struct Slot {
    Descriptor descriptor;
    HANDLE lock = nullptr;      // the stand-in of a folder's lock
    bool range_locked = false;  // a LockFileEx lock on the file
    bool in_use = false;
};

std::mutex g_mutex;
std::vector<Slot> g_slots;

// Call with g_mutex held, and drop the pointer before letting go of it: a growing vector moves its
// slots.
Slot* SlotOf(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= g_slots.size() || !g_slots[fd].in_use) {
        errno = EBADF;
        return nullptr;
    }
    return &g_slots[fd];
}

}  // namespace

int Adopt(Descriptor descriptor) {
    // A duplicate arrives with its original's offset and keeps it; a new open starts at 0.
    if (!descriptor.position) {
        descriptor.position = std::make_shared<std::atomic<uint64_t>>(0);
    }
    const std::lock_guard lock(g_mutex);
    size_t fd = 0;
    // Takes the lowest free number: with 0 and 2 in use, the next is 1.
    while (fd < g_slots.size() && g_slots[fd].in_use) {
        ++fd;
    }
    // Reached only with every slot in use. The handle is closed here, so the caller has nothing to
    // clean up after a failure.
    if (fd == kMaxDescriptors) {
        CloseHandle(descriptor.handle);
        return FailWith(EMFILE);
    }
    if (fd == g_slots.size()) {
        g_slots.emplace_back();
    }
    g_slots[fd] = Slot{.descriptor = std::move(descriptor), .in_use = true};
    return static_cast<int>(fd);
}

std::optional<Descriptor> Find(int fd) {
    const std::lock_guard lock(g_mutex);
    const Slot* slot = SlotOf(fd);
    if (slot == nullptr) {
        return std::nullopt;
    }
    // A copy, whose handle still belongs to the table: callers must not close it, and it is good
    // only until `fd` is closed.
    return slot->descriptor;
}

HANDLE HandleOf(int fd) {
    const std::lock_guard lock(g_mutex);
    const Slot* slot = SlotOf(fd);
    return slot == nullptr ? INVALID_HANDLE_VALUE : slot->descriptor.handle;
}

std::optional<std::wstring> FolderPathOf(int fd) {
    const std::lock_guard lock(g_mutex);
    const Slot* slot = SlotOf(fd);
    if (slot == nullptr) {
        return std::nullopt;
    }
    if (!slot->descriptor.folder) {
        errno = ENOTDIR;
        return std::nullopt;
    }
    return slot->descriptor.path;
}

bool AttachLock(int fd, HANDLE object) {
    const std::lock_guard lock(g_mutex);
    Slot* slot = SlotOf(fd);
    if (slot == nullptr) {
        CloseHandle(object);
        return false;
    }
    if (slot->lock != nullptr) {
        CloseHandle(slot->lock);
    }
    slot->lock = object;
    return true;
}

void MarkRangeLocked(int fd) {
    const std::lock_guard lock(g_mutex);
    if (Slot* slot = SlotOf(fd)) {
        slot->range_locked = true;
    }
}

int Close(int fd) {
    Slot closing;
    {
        const std::lock_guard lock(g_mutex);
        Slot* slot = SlotOf(fd);
        if (slot == nullptr) {
            return -1;
        }
        // The slot is freed under the mutex, and the slower system calls follow outside it.
        // Another thread may get the same number at once, while `closing` still holds the old
        // handle.
        closing = std::move(*slot);
        *slot = Slot{};
    }
    // The system drops a closed handle's locks only "when resources allow": unlocked here
    // at once, so that the next run does not find the file still locked.
    if (closing.range_locked) {
        OVERLAPPED at{};
        // The same single byte at offset 0 that LockFirstByte locks; a different range would not
        // match the lock.
        UnlockFileEx(closing.descriptor.handle, 0, 1, 0, &at);
    }
    if (closing.lock != nullptr) {
        CloseHandle(closing.lock);
    }
    return CloseHandle(closing.descriptor.handle) ? 0 : FailWithLastError();
}

}  // namespace lumvex::io::win32
