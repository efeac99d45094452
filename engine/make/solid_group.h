// The solid group (delta method 5): once every file is encoded alone, the small ones are
// encoded again together, as one payload against their bases together (a suffix-array
// delta, or a zstd prefix frame for a small group when that is smaller), so that a file
// can reuse what another file already said and the entropy coder does not start afresh
// for each. The group takes their place when its payload is smaller than theirs
// together. Internal to the make library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/format/patch_file.h"
#include "engine/make/encode_job.h"

namespace lumvex::make {

// Tries the solid group on `jobs`, each already encoded alone (Encode). The candidates
// are the jobs of at most 64 MiB (base plus new file) that did not take the segmented
// method, in manifest order (by path, then kind), taken while their bases together stay
// within 96 MiB and their bases and new files together within 192 MiB. Among the files of
// `unchanged` (the old tree's files the patch leaves as they are, beneath `old_root`),
// those up to 64 MiB that the candidates' new files resemble more than their bases do
// join the reference as reference entries, within the same bounds (ChooseReferences, on
// `threads` workers). The group is encoded with the suffix-array delta and, when
// reference and new files together are at most 4 MiB, also as a zstd prefix frame at the
// level ZstdLevelFor gives that total; the smaller payload is the group's. When the
// group's payload, with what its reference entries cost in the manifest, is smaller than
// the candidates' own payloads together, each candidate goes back to its planned
// operation (with its base, if it had one) with the solid method, the first carries the
// group's payload while the others carry none, and `*references` gets the reference
// entries (solid method, no payload). A single candidate is tried only with a reference
// entry. Returns false with a message naming the path in `*error` when a file cannot be
// read or changed since it was hashed.
bool TrySolidGroup(std::vector<ContentJob>& jobs, const std::vector<format::Operation>& unchanged,
                   const std::filesystem::path& old_root, int level, unsigned threads,
                   std::vector<format::Operation>* references, std::string* error);

}  // namespace lumvex::make
