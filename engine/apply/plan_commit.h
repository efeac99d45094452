// Planning the commit: the steps that turn the inspected installation into the new tree
// once every new file is staged, worked out from the patch and the inspection alone.
// Internal to the apply library.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/apply/inspect.h"
#include "engine/apply/journal.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// The steps for every operation inspection found still to do (kNeeded), in the order
// Commit needs them: first every original moved aside into the staging folder, then
// the folders removed (the deepest first), then the folders made (the shallowest
// first), and last every staged file renamed into place and every file rewritten in
// place. Operation i's staged file is StagedName(i) and its original BackupName(i); a
// file rewritten in place keeps its old bytes as UndoName(i). `inspections` holds one entry per
// operation of `patch`.
std::vector<CommitStep> PlanCommit(const format::Patch& patch,
                                   const std::vector<OpInspection>& inspections);

// The originals the commit moves aside, by path, as inspection found them.
std::map<std::string, io::FileIdentity> OriginalIdentities(
    const format::Patch& patch, const std::vector<OpInspection>& inspections);

}  // namespace lumvex::apply
