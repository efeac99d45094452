/*
 * Rewrites replaced files block by block in two passes per job: one compares the old and new file
 * and may leave a block map in `job.in_place`, the other encodes only the mapped blocks. The
 * estimate and the encoding dereference that map unchecked, so they are only for jobs that have
 * one. Each pass maps both files anew, requires their planned sizes, and confirms the reads before
 * it stores a result in the job.
 */
#include "engine/make/in_place_job.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "engine/delta/delta.h"
#include "engine/make/in_place.h"
#include "engine/make/in_place_payload.h"
#include "engine/make/mapped_file.h"
#include "engine/make/method_policy.h"
#include "engine/make/spill_file.h"
#include "io/io.h"
#include "text/paths.h"

namespace lumvex::make {

namespace {

// The old and the new file of a job, mapped.
struct MappedPair {
    MappedFile old_file;
    MappedFile new_file;

    // Call this after the last use of the bytes: a mapped page can fail when it is touched, so
    // what was computed from the mappings counts only once this returns true.
    bool ReadWhole(std::string* error) const {
        return old_file.ReadWhole(error) && new_file.ReadWhole(error);
    }
};

// False with `*error` when `file` no longer has the size it was planned with.
bool HasPlannedSize(const MappedFile& file, uint64_t planned, std::string* error) {
    if (file.bytes().size() != planned) {
        *error = text::Utf8Of(file.path) + ": changed while the patch was being made";
        return false;
    }
    return true;
}

// Both files, checked to still have their planned sizes; nullopt with `*error`.
std::optional<MappedPair> MapPair(const ContentJob& job, std::string* error) {
    auto old_file = MapFile(*job.base_file, error);
    if (!old_file || !HasPlannedSize(*old_file, job.planned.source.size, error)) {
        return std::nullopt;
    }
    auto new_file = MapFile(job.new_file, error);
    if (!new_file || !HasPlannedSize(*new_file, job.planned.target.size, error)) {
        return std::nullopt;
    }
    return MappedPair{std::move(*old_file), std::move(*new_file)};
}

// `bytes` as the job's payload: in memory, or in a spill file when the content it makes
// is larger than `memory.spill_above`.
bool KeepPayload(std::vector<uint8_t> bytes, uint64_t content_size, const MemoryLimits& memory,
                 Payload* payload, std::string* error) {
    // The limit is held against the content, not the payload: at 8 MiB, content of exactly 8 MiB
    // stays in memory and one byte more goes to disk, however small its payload.
    if (content_size <= memory.spill_above) {
        *payload = std::move(bytes);
        return true;
    }
    std::optional<SpillFile> file = SpillFile::Create(memory.spill_folder, error);
    if (!file) {
        return false;
    }
    if (!file->Append(bytes)) {
        *error = io::CannotText(text::Utf8Of(memory.spill_folder), "hold a temporary file", errno);
        return false;
    }
    *payload = Payload({}, std::move(file));
    return true;
}

}  // namespace

bool MayBeInPlace(const ContentJob& job, uint64_t min_size) {
    const format::Operation& op = job.planned;
    // The `base_file` test also guards MapPair, which dereferences it unchecked. A base at another
    // path, as for a moved file, does not qualify.
    return op.kind == format::OperationKind::kReplaceByDelta && job.base_file &&
           op.base_path == op.path && op.base == op.source &&
           InPlaceSizesFit(op.source.size, op.target.size, min_size);
}

bool FindInPlace(ContentJob& job, uint64_t min_size, std::string* error) {
    if (!MayBeInPlace(job, min_size)) {
        return true;
    }
    const std::optional<MappedPair> files = MapPair(job, error);
    if (!files) {
        return false;
    }
    auto map = FindInPlaceBlocks(files->old_file.bytes(), files->new_file.bytes(), min_size);
    if (!files->ReadWhole(error)) {
        return false;
    }
    job.in_place = std::move(map);
    return true;
}

// Works from the planned sizes without opening a file. MapPair later insists on the same sizes, so
// with equal `level` and `memory` EncodeInPlaceJob gets the very choice this estimate belongs to.
uint64_t InPlaceNeed(const ContentJob& job, int level, const MemoryLimits& memory) {
    return InPlaceChoiceFor(ReferenceSize(*job.in_place, job.planned.source.size),
                            ContentSize(*job.in_place, job.planned.target.size), level, memory)
        .estimate;
}

bool EncodeInPlaceJob(ContentJob& job, int level, const MemoryLimits& memory, std::string* error) {
    const std::optional<MappedPair> files = MapPair(job, error);
    if (!files) {
        return false;
    }
    // A copy, because gathering writes hashes into it; the map in `job.in_place` stays as it was
    // found.
    format::InPlaceMap map = *job.in_place;
    const InPlaceInputs inputs =
        GatherInPlaceInputs(map, files->old_file.bytes(), files->new_file.bytes());
    if (!files->ReadWhole(error)) {
        return false;
    }
    const InPlaceChoice choice =
        InPlaceChoiceFor(inputs.reference.size(), inputs.content.size(), level, memory);
    auto bytes = EncodeInPlace(inputs, choice.level, choice.suffix_array);
    if (!bytes) {
        *error = text::Utf8Of(job.new_file) + ": no delta method can encode its changed blocks";
        return false;
    }
    // Taken now because the next call moves the vector away.
    const uint64_t size = bytes->size();
    if (!KeepPayload(std::move(*bytes), inputs.content.size(), memory, &job.payload, error)) {
        return false;
    }
    // Set last, so a failure above leaves `job.op` untouched. The planned operation supplies the
    // kind, paths and both file identities.
    job.op = job.planned;
    job.op.method = static_cast<uint8_t>(delta::MethodId::kInPlace);
    job.op.in_place = std::move(map);
    job.op.payload_size = size;
    return true;
}

}  // namespace lumvex::make
