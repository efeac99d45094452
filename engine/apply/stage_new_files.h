// Staging: the new content of every file the patch writes is decoded into the staging
// folder (the same file system as the installation), checked against its target hash and
// given its permissions; its write-back starts as it is written, and FlushStagedFiles
// waits for all of them before the commit moves anything. Internal to the apply library.
#pragma once

#include <optional>
#include <vector>

#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/apply/open_patch_file.h"
#include "engine/apply/progress.h"
#include "engine/apply/staging_folder.h"
#include "io/io.h"

namespace lumvex::apply {

// The units staging and flushing the new content of `op` (an operation with a target)
// count.
uint64_t StagingUnits(const format::Operation& op);

// Stages, as StagedName(i), the new content of every content operation i that
// inspection found still to do, reading delta bases beneath `root` (a file rewritten in
// place: its region files, stage_in_place.h); an operation already done counts its
// units as done. Stops at the first failure or cancel.
std::optional<Halt> StageNewFiles(const OpenPatch& open_patch,
                                  const std::vector<OpInspection>& inspections,
                                  const io::Root& root, const StagingFolder& staging,
                                  Progress& progress);

}  // namespace lumvex::apply
