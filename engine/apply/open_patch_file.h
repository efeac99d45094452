// Opening a patch file: the first phase of an apply and of a verify, and what
// lumvex-pack's info command reads. The file is mapped, its header and manifest are read
// and checked (format::ParsePatch), and, for an apply, every delta method it names must
// be one this engine knows; the payload hash is checked later, as progress.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/apply/halt.h"
#include "engine/apply/progress.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// A patch file mapped whole, with its header and manifest parsed.
struct MappedPatch {
    io::Mapping mapping;
    format::Patch patch;

    std::span<const uint8_t> Payload(const format::Operation& op) const {
        return mapping.bytes().subspan(patch.payload_start + op.payload_offset, op.payload_size);
    }
};

// Where mapping a patch file stopped, and why, for each caller to say in its own words.
struct PatchFileFault {
    enum class Step { kOpen, kMap, kParse };
    Step step = Step::kOpen;
    int error_number = 0;  // kOpen, kMap: the errno of the call that failed
    std::string problem;   // kParse: what is wrong with the file (format::ParsePatch)
    bool changed = false;  // kParse: the file shrank or failed under its mapping meanwhile
};

// Opens the file at `path`, maps it and parses it; nullopt with `*fault` set when any of
// that fails. A mapping that was damaged after a successful parse is returned as it is
// (io::Mapping::damaged tells).
std::optional<MappedPatch> MapPatchFile(const std::string& path, PatchFileFault* fault);

// The patch file an apply or a verify works from.
struct OpenPatch : MappedPatch {
    std::string name;  // the file name, for messages

    // For a patch file that shrank or failed under its mapping.
    std::string ChangedMessage() const;
};

// Maps and parses the patch file at `path` and checks that this engine knows every
// delta method it uses, as it was written; nullopt with the message in `*error`.
std::optional<OpenPatch> OpenPatchFile(const std::string& path, std::string* error);

// Hashes the payload section, as progress, and compares it with the hash in the header.
std::optional<Halt> CheckPayloadHash(const OpenPatch& open_patch, Progress& progress);

}  // namespace lumvex::apply
