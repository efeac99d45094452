// Staging the solid group in place, for an inner method that never reads back what it
// wrote (the suffix-array delta): every member's base is mapped where it lies in the
// installation, and the group's reference is read through a piece list of those
// mappings; the content is written through a piece list of the mapped staged files of
// the members still to do, in which a member already done is a dropped piece (its bytes
// go nowhere). Bases stay in place until the commit, as staging writes only into the
// staging folder, so a base that another member replaces is still the one inspection
// saw. Each staged file is hashed from its mapping as the decoder finishes it, and its
// write-back is started then; nothing else is written. Internal to the apply library.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/apply/open_patch_file.h"
#include "engine/apply/progress.h"
#include "engine/apply/stage_solid_group.h"
#include "engine/apply/staging_folder.h"
#include "engine/delta/delta.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// The files this way of staging holds mapped at once, at most: every file of the group's
// reference and every member still to do (each staged file is also held open). A group of more
// files is staged by copies, which maps two; the address space's guard has room for
// 1024 mappings (io/bus_guard.cpp).
inline constexpr size_t kMostFilesInPlace = 512;

// Whether the group's reference files and members still to do fit kMostFilesInPlace, and
// the staged files held open half of the descriptors the process may have open.
bool FitsInPlace(const SolidGroup& group, const std::vector<OpInspection>& inspections);

// StageSolidGroup in place, decoding the group's payload with `decoder`: the same staged
// files, modes, checks, notices and progress as staging by copies, except that a base
// whose mapping fails under the decoder (it shrank) is a base that changed.
std::optional<Halt> StageSolidGroupInPlace(const OpenPatch& open_patch,
                                           delta::PiecesDecoder decoder, const SolidGroup& group,
                                           const std::vector<OpInspection>& inspections,
                                           const io::Root& root, const StagingFolder& staging,
                                           Progress& progress);

}  // namespace lumvex::apply
