// Staging the solid group (delta method 5): the operations that share one payload, made
// against their bases together by its inner method (a zstd frame or a suffix-array
// delta). When staging reaches the first member still to do, the whole group is decoded
// in one of two ways:
//   - in place (stage_solid_in_place.h), when the inner method never reads back what it
//     wrote (the suffix-array delta) and the group's files can all be mapped at once: the
//     reference's files are read where they are and the content is written straight into the
//     members' staged files;
//   - otherwise by copies: the files of the group's reference (the members' bases and the
//     reference entries' files, in manifest order) are copied one after another into a
//     temporary file of the staging folder, the payload is decoded against it, through
//     the method table, into a second one (all the members' new contents, in manifest
//     order), and each member still to do gets its staged file from its stretch of that.
//     Both temporaries are gone when it returns, long before a commit journal could name
//     the staging folder.
// Internal to the apply library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/apply/halt.h"
#include "engine/apply/inspect.h"
#include "engine/apply/open_patch_file.h"
#include "engine/apply/progress.h"
#include "engine/apply/staging_folder.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// The names of the two temporaries in the staging folder; neither can be a StagedName
// or a BackupName.
inline constexpr char kSolidReferenceName[] = "solid-reference";
inline constexpr char kSolidContentName[] = "solid-content";

// The entries of a patch's solid group (format::ParsePatch has checked its bounds).
struct SolidGroup {
    std::vector<size_t> members;  // operation indices, in manifest order
    // The entries whose file goes into the reference (format::ReferencePieceOf), in
    // manifest order.
    std::vector<size_t> pieces;
    uint64_t reference_size = 0;  // their files together
    uint64_t content_size = 0;    // the members' targets together

    static SolidGroup Of(const format::Patch& patch);
    bool Has(size_t index) const;
    // True when inspection found a member still to do, so the group is decoded.
    bool Needed(const std::vector<OpInspection>& inspections) const;
    // The new bytes of the members still to do: the units their decoding counts.
    uint64_t NeededSize(const std::vector<format::Operation>& ops,
                        const std::vector<OpInspection>& inspections) const;
    // The files every member's content is made from: the reference's, in its order.
    std::vector<format::ReferencePiece> Inputs(const std::vector<format::Operation>& ops) const;
};

// A file of the group's reference, opened beneath the installation root.
struct ReferenceFile {
    std::string path;
    uint64_t size = 0;
    io::ReadableFile file;
};

// Opens the file entry `op` puts in the group's reference (format::ReferencePieceOf)
// into `*out`, or gives the reason to stop: it cannot be read, or it no longer has the
// size the entry names (a file that changed).
std::optional<Halt> OpenReferenceFile(const io::Root& root, const format::Operation& op,
                                      ReferenceFile* out);

// Counts a decode of the group's content as progress: `units` (the decoding units of
// the members still to do) spread over the content as the decoder fills it.
class GroupProgress {
  public:
    GroupProgress(const SolidGroup& group, uint64_t units, Progress& progress)
        : group_(group), units_(units), progress_(progress) {}

    // The decoder has finished the first `written` bytes of the content; false once the
    // observer asked to stop.
    bool Reached(uint64_t written);
    // Counts the units not counted yet.
    bool Finish() { return progress_.Advance(units_ - std::min(units_, reported_)); }

  private:
    const SolidGroup& group_;
    uint64_t units_;
    Progress& progress_;
    uint64_t reported_ = 0;
};

// Stages, as StagedName(i), every member i of `group` that inspection found still to
// do, with its mode, checked against its target hash, and its write-back under way. A
// file of the reference (a base of any member, done or not, or a reference entry's file)
// that cannot be read, or has another size (a file that changed), stops it with a notice
// about the installation. Counts as progress the decoding
// units of the members still to do.
std::optional<Halt> StageSolidGroup(const OpenPatch& open_patch, const SolidGroup& group,
                                    const std::vector<OpInspection>& inspections,
                                    const io::Root& root, const StagingFolder& staging,
                                    Progress& progress);

}  // namespace lumvex::apply
