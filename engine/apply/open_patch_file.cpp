#include "engine/apply/open_patch_file.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "engine/apply/inspect.h"
#include "engine/delta/delta.h"
#include "text/paths.h"

namespace lumvex::apply {

std::optional<MappedPatch> MapPatchFile(const std::string& path, PatchFileFault* fault) {
    auto file = io::OpenReadable(path);
    if (!file) {
        *fault = {PatchFileFault::Step::kOpen, errno, {}, false};
        return std::nullopt;
    }
    auto mapping = io::Mapping::ForReading(file->fd.get(), file->size());
    if (!mapping) {
        *fault = {PatchFileFault::Step::kMap, errno, {}, false};
        return std::nullopt;
    }
    std::string problem;
    auto patch = format::ParsePatch(mapping->bytes(), &problem);
    if (!patch) {
        *fault = {PatchFileFault::Step::kParse, 0, std::move(problem), mapping->damaged()};
        return std::nullopt;
    }
    return MappedPatch{std::move(*mapping), std::move(*patch)};
}

std::string OpenPatch::ChangedMessage() const {
    return name + ": the patch file changed or could not be read while it was being read";
}

std::optional<OpenPatch> OpenPatchFile(const std::string& path, std::string* error) {
    OpenPatch open_patch;
    open_patch.name = text::Utf8Of(text::PathFromUtf8(path).filename());
    PatchFileFault fault;
    auto mapped = MapPatchFile(path, &fault);
    if (!mapped) {
        switch (fault.step) {
            case PatchFileFault::Step::kOpen:
                *error = io::CannotText(open_patch.name, "open the patch file", fault.error_number);
                break;
            case PatchFileFault::Step::kMap:
                *error = io::CannotText(open_patch.name, "read the patch file", fault.error_number);
                break;
            case PatchFileFault::Step::kParse:
                *error = fault.changed ? open_patch.ChangedMessage()
                                       : open_patch.name + ": " + fault.problem;
                break;
        }
        return std::nullopt;
    }
    if (mapped->mapping.damaged()) {
        *error = open_patch.ChangedMessage();
        return std::nullopt;
    }
    for (const format::Operation& op : mapped->patch.operations) {
        if (!format::HasTarget(op.kind)) {
            continue;
        }
        const delta::Method* method = delta::FindMethod(op.method);
        if (method == nullptr) {
            *error = open_patch.name + ": " + op.path + " uses delta method " +
                     std::to_string(op.method) + ", which this engine does not know";
            return std::nullopt;
        }
        if (!method->grouped && method->uses_base != op.has_base()) {
            *error = open_patch.name + ": the manifest entry for " + op.path + " is malformed";
            return std::nullopt;
        }
    }
    static_cast<MappedPatch&>(open_patch) = std::move(*mapped);
    return open_patch;
}

std::optional<Halt> CheckPayloadHash(const OpenPatch& open_patch, Progress& progress) {
    const format::Patch& patch = open_patch.patch;
    format::Hash128 payload_hash;
    if (HashMappingInPieces(
            open_patch.mapping, patch.payload_start, patch.payload_size,
            [&progress](uint64_t units) { return progress.Advance(units); },
            &payload_hash) != HashStatus::kOk) {
        return Halt::Cancelled();
    }
    if (open_patch.mapping.damaged()) {
        return Halt::Failed(NoticeKind::kPatchFile, open_patch.ChangedMessage(),
                            Outcome::kBadPatchFile);
    }
    if (payload_hash != patch.payload_hash) {
        return Halt::Failed(
            NoticeKind::kPatchFile,
            open_patch.name + ": the patch file is damaged (its data does not match its hash)",
            Outcome::kBadPatchFile);
    }
    return std::nullopt;
}

}  // namespace lumvex::apply
