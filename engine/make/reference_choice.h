// Choosing the solid group's reference entries: the old files the patch leaves as they
// are whose content the group's new files resemble, found by content, not by name.
// Internal to the make library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/format/patch_file.h"

namespace lumvex::make {

struct ReferenceLimits {
    uint64_t largest_file = 0;  // a file above this size is never taken
    uint64_t room = 0;          // the chosen files together stay within this
};

// Finds the content-defined anchors (engine/delta/anchors.h) of `content` (the group's
// new files) that `reference` (what the group's reference already holds) lacks, looks
// for them in the files of `unchanged` (kReference operations, with their content as
// source, beneath `old_root`), and takes, again and again, the file holding the most of
// those not yet held by a file taken, while one holds at least a few and fits in what is
// left of `limits.room`; a tie goes to the first in `unchanged`'s order. The files are
// read on `threads` workers; the choice depends only on the bytes. Sets `*chosen` to the
// indices into `unchanged` of the files taken, in increasing order. Returns false with a
// message naming the path in `*error` when a file cannot be read or changed while read.
bool ChooseReferences(std::span<const uint8_t> reference, std::span<const uint8_t> content,
                      const std::vector<format::Operation>& unchanged,
                      const std::filesystem::path& old_root, const ReferenceLimits& limits,
                      unsigned threads, std::vector<size_t>* chosen, std::string* error);

}  // namespace lumvex::make
