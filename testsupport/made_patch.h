// Patch files made by the real builder (engine/make) from two trees on disk, at a fast
// compression level: what the tests of applying, recovering and refusing start from.
// Test-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace lumvex::testing {

// The smallest file the tests' patches rewrite in place (the builder's minimum is far
// larger): a test file of a few hundred KiB changed in one block takes that path.
inline constexpr uint64_t kTestInPlaceMinSize = uint64_t{256} << 10;

// Makes the patch from `old_dir` to `new_dir` at `patch`, rewriting files of at least
// kTestInPlaceMinSize in place where they qualify; fails the calling test (and returns
// false) when the builder refuses.
bool MakeTestPatch(const std::filesystem::path& old_dir, const std::filesystem::path& new_dir,
                   const std::filesystem::path& patch);

// The inner method of the solid group in the patch file at `patch` (the first byte of
// the group's payload), or 0 when it has no group; fails the calling test when the file
// cannot be read as a patch.
uint8_t SolidInnerMethod(const std::filesystem::path& patch);

// How many operations of the patch file at `patch` rewrite their file in place.
size_t InPlaceOperations(const std::filesystem::path& patch);

}  // namespace lumvex::testing
