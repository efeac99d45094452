// Patch files made by the real builder (engine/make) from two trees on disk, at a fast
// compression level: what the tests of applying, recovering and refusing start from.
// Test-only.
#pragma once

#include <cstdint>
#include <filesystem>

namespace lumvex::testing {

// Makes the patch from `old_dir` to `new_dir` at `patch`; fails the calling test (and
// returns false) when the builder refuses.
bool MakeTestPatch(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                   const std::filesystem::path& patch);

// The inner method of the solid group in the patch file at `patch` (the first byte of
// the group's payload), or 0 when it has no group; fails the calling test when the file
// cannot be read as a patch.
uint8_t SolidInnerMethod(const std::filesystem::path& patch);

}  // namespace lumvex::testing
