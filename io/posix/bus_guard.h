// Keeps a file that shrinks under one of our mappings from killing the process.
//
// Touching a page of a shared file mapping that lies past the file's end (another
// program truncated the file, or `cp` is rewriting it) raises SIGBUS, and so does a
// page the disk cannot read. Every io::Mapping registers its range here; the handler
// maps a zero-filled private page over the faulting page of a registered range, marks
// the range damaged and lets the access go on. The caller checks Mapping::damaged()
// after it is done with the bytes and refuses what it read. A SIGBUS anywhere else
// goes to whatever handled it before (by default, the process dies as usual).
// Internal to the io library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumvex::io::bus_guard {

// Registers [begin, begin + size) and returns its slot, or -1 when every slot is taken.
// Installs the handler on first use.
int Register(uint8_t* begin, size_t size, bool writable);

// Whether a page of slot `slot` had to be replaced since it was registered.
bool Damaged(int slot);

// Frees `slot` (before the range is unmapped).
void Unregister(int slot);

}  // namespace lumvex::io::bus_guard
