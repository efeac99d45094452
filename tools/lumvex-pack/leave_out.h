// What a patch leaves out of the installation trees it is made from.
//
// Trees copied from real installations carry the installation's own version file and,
// often, the patch package of the last release; neither belongs in a patch (a player's
// version file differs from the operator's, and a package is not part of the game). So a
// patch leaves out, by default:
//  - "CurrentPatchVer.XML" at the top of a tree;
//  - the patcher's lock file ".lumvex-run-lock" at the top of a tree (an installation
//    that was ever patched has one; the engine's other names there mean a patch was
//    interrupted when the tree was copied, and are refused);
//  - any folder holding a "PatchVerList.XML", with everything in it;
// and whatever the operator's patterns match. A pattern is a shell wildcard pattern
// (name_pattern.h: "*", "?", "[...]"); one holding "/" is matched against the path from the
// tree's top ("data/*.log"; "*" does not cross "/"), one without against the entry's
// name at any depth ("*.bak"). A folder that matches is left out with all it holds.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/make/make.h"

namespace lumvex::pack {

// The operator's extra patterns; the default rules always apply.
struct LeaveOutRules {
    std::vector<std::string> patterns;
};

// Why the entry at `relative` (its path from the tree's top, "/"-separated; `path` is
// where it is on disk) is left out, or nothing when it is kept.
std::optional<std::string> LeaveOutReason(const LeaveOutRules& rules, const std::string& relative,
                                          const std::filesystem::path& path, bool is_folder);

// What was left out, by relative path (a folder's with a trailing "/"), with the reason.
using LeftOut = std::map<std::string, std::string>;

// The predicate make::MakeOptions::leave_out takes, recording into `*left_out` what it
// leaves out. `left_out` must outlive every use of the predicate.
decltype(make::MakeOptions::leave_out) LeaveOutPredicate(LeaveOutRules rules, LeftOut* left_out);

}  // namespace lumvex::pack
