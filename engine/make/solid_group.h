// The solid group (delta method 5): the small changed and new files are encoded together,
// as one payload against their bases together and the unchanged old files their new
// contents resemble (a suffix-array delta, or a zstd prefix frame for a small group when
// that is smaller), so that a file can reuse what another file, or any similar old file,
// already said and the entropy coder does not start afresh for each. The group is tried
// first; its files are encoded one by one only when it is not worth it. Internal to the
// make library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/format/patch_file.h"
#include "engine/make/encode_job.h"

namespace lumvex::make {

// What the group may draw on and take besides its members.
struct GroupSettings {
    const std::vector<format::Operation>& unchanged;  // the old files the patch leaves be
    const std::filesystem::path& old_root;            // where they are
    int level;                                        // zstd level asked for
    unsigned threads;                                 // workers for choosing references
    // Bytes of heap the patch's encoding may take (MemoryLimits::budget); below 1 GiB
    // the group's 96 and 192 MiB caps shrink in proportion.
    uint64_t budget;
};

// The jobs that may share the group, in manifest order (by path, then kind), told from
// their planned sizes alone: those of at most 64 MiB (base plus new file) that are not
// rewritten in place (ContentJob::in_place), taken while
// their bases together stay within 96 MiB and their bases and new files together within
// 192 MiB (both scaled to `budget`).
std::vector<size_t> GroupCandidates(const std::vector<ContentJob>& jobs, uint64_t budget);

// The heap EncodeSolidGroup takes for `members` (GroupCandidates): the reference and
// the new files held whole, and the suffix-array delta over them, the reference counted
// at its cap since reference entries may fill it.
uint64_t GroupNeed(const std::vector<ContentJob>& jobs, const std::vector<size_t>& members,
                   const GroupSettings& settings);

// Encodes the candidates `members` (GroupCandidates) together, before and instead of each
// on its own. Among the files of `settings.unchanged`, those up to 64 MiB that the
// members' new files resemble more than their bases do join the reference as reference
// entries, within the same bounds (ChooseReferences). The group is encoded with the
// suffix-array delta and, when reference and new files together are at most 4 MiB, also
// as a zstd prefix frame at the level ZstdLevelFor gives that total; the smaller payload
// is the group's. It is compared with what the members cost alone at a fast zstd level (a
// zstd prefix frame against the base, or the file compressed whole), a cheap stand-in for
// encoding each with every method, added up from the largest member down only until it
// passes the group's cost. When the group's payload, with what its reference
// entries cost in the manifest, is smaller, each member goes back to its planned
// operation (with its base, if it had one) with the solid method, the first carrying the
// group's payload and the others none, `*references` gets the reference entries (solid
// method, no payload) and `*kept` is set; otherwise the jobs are left untouched, to be
// encoded on their own. A single member is tried only with a reference entry. Returns
// false with a message naming the path in `*error` when a file cannot be read or changed
// since it was hashed.
bool EncodeSolidGroup(std::vector<ContentJob>& jobs, const std::vector<size_t>& members,
                      const GroupSettings& settings, std::vector<format::Operation>* references,
                      bool* kept, std::string* error);

}  // namespace lumvex::make
