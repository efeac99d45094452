/*
 * Fills the staging folder with the new content of the operations still to do. StageNewFiles goes
 * through them in patch order and hands each to one of three paths: the solid group, the in-place
 * rewrite or StageFile. StageFile maps the base, creates the staged file with its space reserved,
 * has the content written and checked, and sets the mode last. The first Halt ends the walk and
 * goes to the caller; nullopt means that it reached the end.
 */
#include "engine/apply/stage_new_files.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/apply/flush_staged_files.h"
#include "engine/apply/stage_in_place.h"
#include "engine/apply/stage_segmented_file.h"
#include "engine/apply/stage_solid_group.h"
#include "engine/apply/staged_content.h"
#include "engine/delta/delta.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

using format::Operation;

// The mapping of `op`'s base, into `*base`, when its method uses one.
std::optional<Halt> MapBase(const Operation& op, const io::Root& root, io::Mapping* base) {
    // Without a base the caller's mapping stays as it was, empty, and the decoder is handed its
    // bytes all the same.
    if (!delta::FindMethod(op.method)->uses_base) {
        return std::nullopt;
    }
    auto base_file = root.OpenReadable(op.base_path);
    if (!base_file) {
        return Halt::WriteFailed(op.base_path, "be read");
    }
    // Only the size is compared here, not the hash, so a base changed without a change of size
    // shows up later, as wrong content. The check also keeps the mapping below, made with the
    // patch's size, within the file.
    if (base_file->size() != op.base.size) {
        return BaseChanged(op.base_path);
    }
    auto mapping = io::Mapping::ForReading(base_file->fd.get(), op.base.size);
    if (!mapping) {
        return Halt::WriteFailed(op.base_path, "be read");
    }
    *base = std::move(*mapping);
    // A base up to this limit is populated in one go; a larger one is left to be read as the
    // decoder touches it.
    if (op.base.size <= kPopulateWholeInput) {
        base->Populate(0, op.base.size, false);
    }
    return std::nullopt;
}

// Writes the new content of `op` into its staged file `fd` through a mapping of it,
// checks it against the target hash and starts its write-back.
std::optional<Halt> WriteMappedFile(const OpenPatch& open_patch, const Operation& op,
                                    const io::Mapping& base, int fd, const io::Root& root,
                                    Progress& progress) {
    auto out = io::Mapping::ForWriting(fd, op.target.size);
    if (!out) {
        return Halt::WriteFailed(op.path, "write the new file");
    }
    DecodeFollower follower(fd, *out);
    uint64_t reported = 0;
    const delta::DecodeStatus status = delta::FindMethod(op.method)->decode(
        base.bytes(), open_patch.Payload(op), out->writable(),
        [&progress, &reported, &follower](uint64_t written) {
            // `reported` is the highest position seen, so a repeated or lower one counts nothing
            // and the unsigned subtraction cannot wrap: positions 100, 80, 150 advance by 100, 0
            // and 50.
            const uint64_t units = written - std::min(written, reported);
            follower.Reached(written);
            reported = std::max(reported, written);
            return progress.Advance(units);
        });
    // Tested before the decode status, as a page of the base that failed to read can make the
    // decoder fail or write wrong bytes, and the halt should then name the base. A cancelled
    // decode goes on to DecodeHalt.
    if (status != delta::DecodeStatus::kCancelled && base.damaged()) {
        return BaseChanged(op.base_path);
    }
    if (auto halt = DecodeHalt(status, open_patch, out->damaged(), op.path)) {
        return halt;
    }
    // Brings the follower to the end even if the decoder's last report fell short; the digest
    // below has to cover the whole file.
    follower.Reached(op.target.size);
    // Counts what the decoder did not report, so that a finished file adds its target size exactly
    // once: with 200 bytes and 150 reported, 50 more.
    if (!progress.Advance(op.target.size - std::min(op.target.size, reported))) {
        return Halt::Cancelled();
    }
    if (follower.Digest() != op.target.hash) {
        // The base's content was not checked beforehand, so it is passed along as a possible
        // cause; the in-place path, which checked its old bytes, passes none.
        return WrongContent(op, root, BaseOf(op));
    }
    return std::nullopt;
}

// Writes the new content of operation `index` into the staging folder, checks it
// against the target hash and starts its write-back: a segmented file through one
// reused buffer, any other through a mapping of the staged file.
std::optional<Halt> StageFile(const OpenPatch& open_patch, size_t index,
                              const OpInspection& inspection, const io::Root& root,
                              const StagingFolder& staging, Progress& progress) {
    const Operation& op = open_patch.patch.operations[index];
    io::Mapping base;
    if (auto halt = MapBase(op, root, &base)) {
        return halt;
    }
    const std::string name = StagedName(index);
    io::UniqueFd fd(io::OpenatCreating(staging.fd(), name.c_str(),
                                       io::kOpenRead | io::kOpenWrite | io::kOpenCreateNew, 0600));
    // The space is reserved before the file is mapped: on a full disk this call fails with an
    // errno, whereas a write through a mapping could only fault.
    if (!fd.valid() || io::Allocate(fd.get(), op.target.size) != 0) {
        return Halt::WriteFailed(op.path, "write the new file");
    }
    auto halt = WritesBySegments(open_patch, op)
                    ? WriteSegmentedFile(open_patch, op, base, fd.get(), root, progress)
                    : WriteMappedFile(open_patch, op, base, fd.get(), root, progress);
    if (halt) {
        return halt;
    }
    // Set after the content, so the file keeps its creation mode 0600 while it is being written.
    if (io::Fchmod(fd.get(), NewFileMode(op, inspection.found_mode)) != 0) {
        return Halt::WriteFailed(op.path, "write the new file");
    }
    // FlushStagedFiles waits for its write-back once every file is staged.
    return std::nullopt;
}

}  // namespace

uint64_t StagingUnits(const format::Operation& op) {
    // WriteMappedFile advances by one target size, half of this: a 10-byte file counts 20 units,
    // 10 of them while it is decoded.
    return format::IsInPlace(op) ? InPlaceStagingUnits(op) : 2 * op.target.size;
}

std::optional<Halt> StageNewFiles(const OpenPatch& open_patch,
                                  const std::vector<OpInspection>& inspections,
                                  const io::Root& root, const StagingFolder& staging,
                                  Progress& progress) {
    const std::vector<Operation>& operations = open_patch.patch.operations;
    const SolidGroup group = SolidGroup::Of(open_patch.patch);
    bool group_staged = false;
    for (size_t i = 0; i < operations.size(); ++i) {
        const Operation& op = operations[i];
        if (!format::HasTarget(op.kind)) {
            continue;
        }
        // Nothing is staged for such an operation, but its units are counted in full at once. This
        // test comes before the group's, so a group member that needs no work is counted here.
        if (inspections[i].state != OpState::kNeeded) {
            if (!progress.Advance(StagingUnits(op))) {
                return Halt::Cancelled();
            }
            continue;
        }
        if (group.Has(i)) {
            // The whole group is staged at its first member still to do.
            if (!group_staged) {
                // If operations 2, 5 and 7 form the group and 2 is already done, 5 stages the
                // group and 7 finds this flag set.
                group_staged = true;
                if (auto halt =
                        StageSolidGroup(open_patch, group, inspections, root, staging, progress)) {
                    return halt;
                }
            }
            continue;
        }
        auto halt = format::IsInPlace(op)
                        ? StageInPlace(open_patch, i, inspections[i], root, staging, progress)
                        : StageFile(open_patch, i, inspections[i], root, staging, progress);
        if (halt) {
            return halt;
        }
    }
    return std::nullopt;
}

}  // namespace lumvex::apply
