// Symbolic links for tests, on every platform.
#pragma once

#include <filesystem>

namespace lumvex::testing {

// Makes the symbolic link `link` to `target` (a folder link where `target`, taken from
// the link's folder when relative, is a folder). False where the system does not let
// this user make one (Windows without Developer Mode or the privilege) or only pretends
// to (Wine, whose CreateSymbolicLinkW makes nothing): the caller leaves out what needs
// links and says so.
bool MakeSymbolicLink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace lumvex::testing
