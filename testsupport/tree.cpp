/*
 * Lays a tree out in the map's sorted order and stops at the first entry that fails, leaving the
 * earlier ones on disk.
 */
#include "testsupport/tree.h"

#include <fstream>
#include <system_error>

namespace lumvex::testing {

namespace fs = std::filesystem;

namespace {

bool WriteOne(const fs::path& file, const std::string& content, fs::perms mode) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // Set after writing because a new file's mode depends on the umask. This call also overwrites
    // any error from create_directories, but a missing parent still shows as a failed stream.
    fs::permissions(file, mode, error);
    return out && !error;
}

}  // namespace

bool WriteTree(const fs::path& root, const Tree& tree, std::string* error) {
    std::error_code made;
    fs::create_directories(root, made);
    for (const auto& [path, content] : tree.entries) {
        // "data/" only makes a folder, while "data/a.txt" goes to WriteOne.
        const bool written =
            path.ends_with('/')
                ? (fs::create_directories(root / path, made), !made)
                : WriteOne(root / path, content,
                           tree.executable.contains(path) ? fs::perms(0755) : fs::perms(0644));
        if (!written) {
            *error = "cannot write " + (root / path).string();
            return false;
        }
    }
    return true;
}

}  // namespace lumvex::testing
