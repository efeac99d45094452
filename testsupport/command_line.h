// The command line the engine's C entry point (LumvexApplyPatch) takes, as the patcher
// builds it: the patch file and the installation folder, each in double quotes, then
// "-i". Test-only.
#pragma once

#include <filesystem>
#include <string>

namespace lumvex::testing {

// `path` in double quotes, as UTF-8.
std::string Quoted(const std::filesystem::path& path);

// "PATCH" "INSTALL" -i
std::string ApplyCommandLine(const std::filesystem::path& patch,
                             const std::filesystem::path& install);

}  // namespace lumvex::testing
