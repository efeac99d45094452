// Patch files made by the real builder (engine/make) from two trees on disk, at a fast
// compression level: what the tests of applying, recovering and refusing start from.
// Test-only.
#pragma once

#include <filesystem>

namespace lumvex::testing {

// Makes the patch from `old_dir` to `new_dir` at `patch`; fails the calling test (and
// returns false) when the builder refuses.
bool MakeTestPatch(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                   const std::filesystem::path& patch);

}  // namespace lumvex::testing
