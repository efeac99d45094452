// The release trees the operator names on the command line of `package` and
// `check-package`: VERSION=TREE_DIR, one installation tree per released client version,
// oldest first.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace lumvex::pack {

struct VersionedTree {
    std::string version;  // as given: the text the patch list and version file carry
    SPatchVersion parsed;
    std::filesystem::path tree;
};

// Parses VERSION=TREE_DIR arguments. A version is non-empty text of letters, digits,
// ".", "+", "-" and "_" (it becomes part of a file name); each must be newer than the
// one before it under the patcher's newer-than rule; each tree must be a folder. False
// with the reason in `*error` otherwise.
bool ParseVersionedTrees(const std::vector<std::string>& args, std::vector<VersionedTree>* trees,
                         std::string* error);

// The tree of `trees` that `path` lies in or is, or nullptr. Both sides are resolved
// first (symbolic links, "." and ".."; `path` need not exist) and compared by whole
// components: trees/1.0.1 does not hold trees/1.0.10.
const VersionedTree* TreeHolding(const std::vector<VersionedTree>& trees,
                                 const std::filesystem::path& path);

}  // namespace lumvex::pack
