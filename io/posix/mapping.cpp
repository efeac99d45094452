// Memory mappings of whole files, guarded against files cut short under them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "io/io.h"
#include "io/posix/bus_guard.h"

namespace lumvex::io {

void Mapping::Unmap() {
    if (data_ != nullptr) {
        bus_guard::Unregister(guard_);
        munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
        guard_ = -1;
    }
}

std::optional<Mapping> Mapping::Map(int fd, uint64_t size, bool writable) {
    Mapping mapping;
    if (size == 0) {
        return mapping;
    }
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* data = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        return std::nullopt;
    }
    if (writable) {
        // A file mapped for writing is one whose blocks were just reserved, to be filled
        // front to back. Reading ahead there only zeroes pages of reserved (unwritten)
        // blocks around each fault that are then zeroed again when reached: on ext4 it
        // cost a 575 MB file more than a second of zeroing. A hint; failure is harmless.
        madvise(data, size, MADV_RANDOM);
    }
    const int guard = bus_guard::Register(static_cast<uint8_t*>(data), size, writable);
    if (guard < 0) {
        munmap(data, size);
        errno = EMFILE;
        return std::nullopt;
    }
    mapping.data_ = static_cast<uint8_t*>(data);
    mapping.size_ = size;
    mapping.guard_ = guard;
    return mapping;
}

bool Mapping::damaged() const {
    return bus_guard::Damaged(guard_);
}

void Mapping::Populate(uint64_t offset, uint64_t length, bool for_writing) const {
    if (offset >= size_) {
        return;
    }
    // madvise wants a page-aligned start.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    const uint64_t end = std::min<uint64_t>(size_, offset + length);
#ifdef MADV_POPULATE_WRITE
    const int advice = for_writing ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
#else
    const int advice = for_writing ? MADV_NORMAL : MADV_WILLNEED;
#endif
    madvise(data_ + start, end - start, advice);
}

void Mapping::LetGo(uint64_t offset, uint64_t length) const {
    if (offset >= size_) {
        return;
    }
    // Whole pages only: the pages at either end may still be in use.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = (offset + page - 1) / page * page;
    const uint64_t end = std::min<uint64_t>(size_, offset + length) / page * page;
    if (start < end) {
        // On a shared file mapping this drops the view's pages only; dirty ones stay
        // dirty in the file's cache.
        madvise(data_ + start, end - start, MADV_DONTNEED);
    }
}
}  // namespace lumvex::io
