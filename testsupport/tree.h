// A tree of files and folders described in memory and laid out on disk: the installations,
// old and new versions that tests and the fuzzers' seed maker start from. Free of
// GoogleTest, so the fuzz build uses it too.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace lumvex::testing {

// Relative path to content, folders as "path/" with empty content; and the files that
// are executable.
struct Tree {
    Tree(std::map<std::string, std::string> entries_ = {}, std::set<std::string> executable_ = {})
        : entries(std::move(entries_)), executable(std::move(executable_)) {}
    std::map<std::string, std::string> entries;
    std::set<std::string> executable;
};

// Lays `tree` out beneath `root`, making the folders it needs: each file with mode 0755
// when executable, else 0644. False, with `*error` set, when something cannot be written.
bool WriteTree(const std::filesystem::path& root, const Tree& tree, std::string* error);

}  // namespace lumvex::testing
