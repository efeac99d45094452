#include "tools/lumvex-pack/versioned_trees.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "text/paths.h"
#include "text/utf.h"

namespace lumvex::pack {
namespace {

bool IsVersionCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '+' || c == '-' || c == '_';
}

namespace fs = std::filesystem;

// Absolute, with every symbolic link of the part that exists resolved, in normal form,
// without a trailing separator.
fs::path Resolved(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) {
        resolved = fs::absolute(path, ec).lexically_normal();
    }
    return resolved.has_filename() ? resolved : resolved.parent_path();
}

}  // namespace

bool ParseVersionedTrees(const std::vector<std::string>& args, std::vector<VersionedTree>* trees,
                         std::string* error) {
    trees->clear();
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == arg.size()) {
            *error = arg + ": expected VERSION=TREE_DIR";
            return false;
        }
        VersionedTree entry;
        entry.version = arg.substr(0, equals);
        entry.tree = text::PathFromUtf8(std::string_view(arg).substr(equals + 1));
        if (!std::all_of(entry.version.begin(), entry.version.end(), IsVersionCharacter)) {
            *error = entry.version + ": a version holds letters, digits, '.', '+', '-', '_' only";
            return false;
        }
        ParseVersionString(entry.parsed, text::ToUtf16(entry.version).value_or(u""));
        std::error_code ec;
        if (!std::filesystem::is_directory(entry.tree, ec)) {
            *error = text::Utf8Of(entry.tree) + ": not a folder";
            return false;
        }
        if (!trees->empty() && !IsNewerThan(entry.parsed, trees->back().parsed)) {
            *error = entry.version + " is not newer than " + trees->back().version +
                     ": give the versions oldest first";
            return false;
        }
        trees->push_back(std::move(entry));
    }
    return true;
}

const VersionedTree* TreeHolding(const std::vector<VersionedTree>& trees, const fs::path& path) {
    const fs::path resolved = Resolved(path);
    for (const VersionedTree& entry : trees) {
        const fs::path tree = Resolved(entry.tree);
        if (std::mismatch(tree.begin(), tree.end(), resolved.begin(), resolved.end()).first ==
            tree.end()) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace lumvex::pack
