// Keeps a file that cannot be read under one of our mappings from killing the process,
// on Windows.
//
// A page of a mapped view that the disk (or the network, for a file on a share) cannot
// deliver raises EXCEPTION_IN_PAGE_ERROR at the access. Every io::Mapping registers its
// view here; a vectored exception handler takes such a fault inside a registered range,
// gives the range zero-filled memory in place of the view (the view is unmapped, the
// same addresses reserved again, and each page committed as it is touched), marks the
// range damaged and lets the access go on. The caller checks Mapping::damaged() once it
// is done with the bytes and refuses what it read. Any other fault goes on to whatever
// handles it (by default the process ends as usual).
//
// A file cannot be cut short under a view on Windows (SetEndOfFile fails with
// ERROR_USER_MAPPED_FILE while any view of it exists), so the case POSIX guards most,
// another program truncating a file the engine reads, cannot happen here.
// Internal to the io library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumvex::io::page_guard {

// Registers the view [begin, begin + size) and returns its slot, or -1 when every slot is
// taken. Installs the handler on first use.
int Register(uint8_t* begin, size_t size, bool writable);

// Whether a page of slot `slot` could not be read since it was registered.
bool Damaged(int slot);

// Frees `slot` and gives back its range: the view, or the memory that replaced it.
void Release(int slot);

}  // namespace lumvex::io::page_guard
