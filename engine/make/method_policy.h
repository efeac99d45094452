// Which delta methods the builder tries on a file, in which order, and at which zstd
// level. Internal to the make library.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/delta/delta.h"

namespace lumvex::make {

// The zstd level for a job of `job_bytes` (base plus new file) when `asked` was asked
// for: `asked` up to 4 MiB, at most 9 up to 64 MiB, at most 3 above. It depends only on
// the sizes, so the patch still depends only on the trees and the options.
int ZstdLevelFor(int asked, uint64_t job_bytes);

// The methods to try on a file, in order: those that start from a base when it has one,
// then those without one, which are worth trying only when none of the first could take
// the file. None without a base for an exact copy (`exact_copy`), where nothing beats a
// delta. Never the solid method, which takes a group of files (solid_group.h).
std::vector<const delta::Method*> MethodsToTry(bool has_base, bool exact_copy);

}  // namespace lumvex::make
