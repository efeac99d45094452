// Staging a file rewritten in place (delta method 6): its read blocks' old bytes are
// copied, each checked against its hash, into the region file UndoName(index); the
// payload is decoded against them into the region file NewBytesName(index), each
// written block checked against its hash. Nothing else of the file is read.
//
// Where inspection lets the file be rewritten where it lies (OpInspection::in_place),
// that is all: the commit writes the new bytes into it, and the old bytes, flushed
// before the journal, are what undoing that write puts back. Otherwise (a file with more
// than one link, or whose execute bit changes) the file is made whole as
// StagedName(index), from the old file and the new bytes, and both region files go.
// Internal to the apply library.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/apply/open_patch_file.h"
#include "engine/apply/progress.h"
#include "engine/apply/staging_folder.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// The units staging and flushing the in-place operation `op` count: its old bytes
// copied and flushed, its new bytes decoded.
uint64_t InPlaceStagingUnits(const format::Operation& op);

// Stages the in-place operation `index` (inspected as `inspection`, kNeeded).
std::optional<Halt> StageInPlace(const OpenPatch& open_patch, size_t index,
                                 const OpInspection& inspection, const io::Root& root,
                                 const StagingFolder& staging, Progress& progress);

}  // namespace lumvex::apply
