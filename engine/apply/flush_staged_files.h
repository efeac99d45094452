// Flushing: every staged file reaches the disk in one pass after the last one is
// written, so that decoding one file overlaps the write-back of those before it, and,
// where the file system allows (io/flush.h), one syncfs empties the disk's write cache
// once for all of them instead of one fsync each. Internal to the apply library.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/apply/progress.h"
#include "engine/apply/staging_folder.h"
#include "engine/format/patch_file.h"

namespace lumvex::apply {

// Staging starts writing a staged file back in pieces of this size as the decoder
// finishes them; flushing waits for a larger file in pieces of the same size, and leaves
// a file of one piece to the fsync or syncfs that follows.
inline constexpr uint64_t kWritebackPiece = uint64_t{32} << 20;

// Waits until every file StageNewFiles staged is on disk, counting each one's size of
// progress. Stops at the first failure (a write-failure notice naming the file, or the
// staging folder when the one flush of the file system fails) or cancel.
std::optional<Halt> FlushStagedFiles(const format::Patch& patch,
                                     const std::vector<OpInspection>& inspections,
                                     const StagingFolder& staging, Progress& progress);

}  // namespace lumvex::apply
