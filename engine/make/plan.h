// What a patch does, decided from the two trees alone: which files are added, replaced,
// moved, copied or deleted, and which folders are made or removed. Internal to the make
// library.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/format/patch_file.h"
#include "engine/make/tree_scan.h"

namespace lumvex::make {

struct PatchPlan {
    // One per new or changed file (content or executable bit), in path order: kAddFile
    // or kReplaceByDelta, with the base a delta would start from when there is one.
    // Method and payload are left for the encoder.
    std::vector<format::Operation> content;
    // Files deleted (in path order), then folders made, then folders removed (each in
    // path order).
    std::vector<format::Operation> plain;
    // The files the patch leaves as they are (same content and executable bit), in path
    // order: kReference, with the content as source. The solid group may take some of
    // them as reference entries.
    std::vector<format::Operation> unchanged;
};

// Compares the trees' files and folders (their roots are not looked at). A file's base is
// the old file at its path, or, when some old file holds exactly its new content (and the
// one at its path does not), the first such old file in path order: so a file moved,
// copied or trading contents with another costs almost nothing. A file and a folder that
// trade places are a delete and a folder made, or a folder removed and an add, at one
// path.
PatchPlan Plan(const Tree& old_tree, const Tree& new_tree);

}  // namespace lumvex::make
