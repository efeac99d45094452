// Writing the patch file: the operations in their one fixed order, the header and
// manifest, and the payloads. Internal to the make library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/format/patch_file.h"
#include "engine/make/payload.h"

namespace lumvex::make {

struct PatchEntry {
    format::Operation op;
    const Payload* payload = nullptr;  // content operations (format::HasTarget) only
};

// Writes the patch holding `entries` to `out_file`, replacing it atomically, and sets
// `*operations` and `*file_size`. The payloads are streamed in, from memory or their
// spill files, and hashed on the way. The operations go in one fixed order, by path and
// then kind, whatever order they come in, so the same trees always give the same bytes.
// Returns false with a message naming `out_file` in `*error`.
bool WritePatch(const std::string& out_file, std::vector<PatchEntry> entries, size_t* operations,
                uint64_t* file_size, std::string* error);

}  // namespace lumvex::make
