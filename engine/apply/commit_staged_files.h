// The commit phase: the planned steps (PlanCommit) carried out under the commit journal
// (Commit), as progress, and every way that can end turned into what the caller is told.
// Internal to the apply library.
#pragma once

#include <optional>
#include <vector>

#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/apply/progress.h"
#include "engine/apply/staging_folder.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// Puts the staged files in place and removes and makes folders, all or nothing. Once
// the journal says committed the patch stays applied: a problem after that (flushing
// the folder, removing the originals) is told as a notice and the result is nullopt.
std::optional<Halt> CommitStagedFiles(const format::Patch& patch,
                                      const std::vector<OpInspection>& inspections,
                                      const io::Root& root, StagingFolder& staging,
                                      Progress& progress);

}  // namespace lumvex::apply
