// Room: before anything is written, the file system of the installation must have room
// for every new file the apply stages, whole blocks each, and a margin. Internal to the
// apply library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// Compares the free space beneath `root` (the folder `install_dir`, for messages) with
// what staging the new files that inspection found still to do needs.
std::optional<Halt> CheckFreeSpace(const format::Patch& patch,
                                   const std::vector<OpInspection>& inspections,
                                   const io::Root& root, const std::string& install_dir);

}  // namespace lumvex::apply
