// Memory mappings of whole files, on Windows, guarded against pages that cannot be read.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "io/io.h"
#include "io/win32/errors.h"
#include "io/win32/handles.h"
#include "io/win32/owned_handle.h"
#include "io/win32/page_guard.h"

namespace lumvex::io {

void Mapping::Unmap() {
    if (data_ != nullptr) {
        page_guard::Release(guard_);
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
    const HANDLE file = win32::HandleOf(fd);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // The section object may go at once: the view keeps what it needs.
    const win32::OwnedHandle section(
        CreateFileMappingW(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                           static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr));
    void* data = section.valid()
                     ? MapViewOfFile(section.get(), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0,
                                     static_cast<size_t>(size))
                     : nullptr;
    if (data == nullptr) {
        win32::FailWithLastError();
        return std::nullopt;
    }
    const int guard = page_guard::Register(static_cast<uint8_t*>(data), size, writable);
    if (guard < 0) {
        UnmapViewOfFile(data);
        errno = EMFILE;
        return std::nullopt;
    }
    mapping.data_ = static_cast<uint8_t*>(data);
    mapping.size_ = static_cast<size_t>(size);
    mapping.guard_ = guard;
    return mapping;
}

bool Mapping::damaged() const {
    return page_guard::Damaged(guard_);
}

void Mapping::Populate(uint64_t offset, uint64_t length, bool) const {
    if (offset >= size_) {
        return;
    }
    // A hint: a system without it, or a failure, leaves the pages to come in as touched.
    WIN32_MEMORY_RANGE_ENTRY range;
    range.VirtualAddress = data_ + offset;
    range.NumberOfBytes = static_cast<size_t>(std::min<uint64_t>(size_ - offset, length));
    PrefetchVirtualMemory(GetCurrentProcess(), 1, &range, 0);
}

void Mapping::LetGo(uint64_t, uint64_t) const {
    // A hint not given here: the pages stay in the view until it is unmapped.
}

}  // namespace lumvex::io
