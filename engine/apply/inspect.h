// Inspection: the state of every path a patch touches, compared with what the patch
// expects. Internal to the apply library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes/decoding.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// Units of work every operation counts besides its bytes (steps follow files too).
inline constexpr uint64_t kUnitsPerOperation = 16 << 10;

enum class OpState {
    kDone,      // already in the target state: nothing to do
    kNeeded,    // in the source state: to be applied
    kMismatch,  // in neither state (see `reason`)
};

struct OpInspection {
    OpState state = OpState::kNeeded;
    std::string reason;       // kMismatch: why, without the path
    io::Mode found_mode = 0;  // permission bits of the file or folder found at the path
    // kNeeded with a source: the file found there, as it was when its content was
    // checked, so that the commit can tell whether something changed it since.
    std::optional<io::FileIdentity> identity;
    // kNeeded, in-place method: the file is rewritten where it lies (it has one link and
    // keeps its execute bit); otherwise it is made whole in the staging folder.
    bool in_place = false;
};

// Progress: called with the units of work done; false asks to stop.
using bytes::Tick;

// The units Inspect will report for `patch`.
uint64_t InspectionUnits(const format::Patch& patch);

// Inspects every operation of `patch` beneath `root`, in manifest order, hashing what
// it must; nullopt when `advance` asked to stop. A reference entry is never kNeeded: it
// is kDone, or kMismatch when a member of the solid group is still to do and its file
// does not hold its source (its file is looked at last, and only then).
// How a file rewritten in place is checked: by the blocks the patch reads and writes
// (an apply), or whole, against its old and new version's hashes (a verify that asks).
enum class InPlaceChecks { kBlocks, kWholeFiles };

std::optional<std::vector<OpInspection>> Inspect(const format::Patch& patch, const io::Root& root,
                                                 const Tick& advance,
                                                 InPlaceChecks in_place = InPlaceChecks::kBlocks);

enum class HashStatus { kOk, kUnreadable, kCancelled };

// Hashes the open regular file `fd` of `size` bytes, read in pieces, calling `advance`
// after each. `*error` holds errno when kUnreadable (kChangedWhileRead when the file
// ends before `size`).
HashStatus HashOpenFile(int fd, uint64_t size, const Tick& advance, format::Hash128* hash,
                        int* error);

// Hashes `length` bytes of `mapping` from `offset` in pieces, mapping each piece in with
// one call before hashing it, and calling `advance` after each.
HashStatus HashMappingInPieces(const io::Mapping& mapping, uint64_t offset, uint64_t length,
                               const Tick& advance, format::Hash128* hash);

}  // namespace lumvex::apply
