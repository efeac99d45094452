// Staging a file of the segmented method with plain writes instead of through a mapping:
// each segment is decoded into one buffer that every segment reuses, hashed from there
// and written out, so no page of the new file is ever mapped into the process (a fault
// on each fresh page of a mapped file costs more than the decode in a virtual machine).
// Internal to the apply library.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/apply/halt.h"
#include "engine/apply/open_patch_file.h"
#include "engine/apply/progress.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// The largest decoded segment staged this way: the buffer is one segment, and the
// builder cuts a large file into segments of 32 MiB. A payload with larger segments (cut
// for a small memory budget) is written through a mapping of the staged file instead.
inline constexpr uint64_t kLargestBufferedSegment = uint64_t{64} << 20;

// Whether `op` is staged by WriteSegmentedFile: its method is the segmented one and no
// segment it decodes is above kLargestBufferedSegment.
bool WritesBySegments(const OpenPatch& open_patch, const format::Operation& op);

// Writes the new content of `op` (WritesBySegments) into `fd`, its staged file, made and
// given its size, from its base's mapping `base`, hashing it on the way; advances
// `progress` by what it writes. Checks the content against the target hash and starts
// its write-back (FlushStagedFiles waits for it). nullopt when it is staged.
std::optional<Halt> WriteSegmentedFile(const OpenPatch& open_patch, const format::Operation& op,
                                       const io::Mapping& base, int fd, const io::Root& root,
                                       Progress& progress);

}  // namespace lumvex::apply
