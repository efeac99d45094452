// The two installation trees as the builder sees them: which files and folders each
// holds, and each file's size, hash and executable bit. Internal to the make library.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "engine/format/patch_file.h"
#include "engine/make/make.h"

namespace lumvex::make {

struct FileInfo {
    bool executable = false;
    format::FileContent content;
};

struct Tree {
    std::filesystem::path root;
    std::map<std::string, FileInfo> files;  // by relative path ("/"-separated)
    std::set<std::string> folders;          // by relative path, every level
};

// Lists the files and folders under `dir` into `*tree`, content not yet known, leaving
// out what `options.leave_out` names. Returns false with a message naming the path in
// `*error` when `dir` is no folder or cannot be read, or holds a symbolic link, a special
// file or a name a patch cannot hold.
bool ScanTree(const std::string& dir, const MakeOptions& options, Tree* tree, std::string* error);

// Fills in the size and hash of every file of `tree`, on `threads` workers. Returns false
// with a message naming the path in `*error` when a file cannot be read.
bool HashTree(Tree& tree, unsigned threads, std::string* error);

}  // namespace lumvex::make
