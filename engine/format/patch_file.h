// The patch file: reading and writing its header and manifest. FORMAT.md beside this
// file describes the bytes; this header describes the API.
//
// A patch file is a fixed header, a zstd-compressed manifest (the list of operations),
// and a payload section holding each content operation's payload, in manifest order.
// The header and manifest are protected by one checksum and the payload section by its
// own hash, so a damaged or truncated file is recognised before anything is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/hash.h"
#include "engine/format/in_place_map.h"
#include "engine/format/patch_header.h"

namespace lumvex::format {

// The largest manifest (uncompressed) a reader accepts, which bounds its memory.
inline constexpr uint64_t kMaxManifestSize = 16u << 20;

enum class OperationKind : uint8_t {
    kAddFile = 1,         // a file appears where there was none
    kReplaceByDelta = 2,  // a file's content changes; the payload is a delta
    kReplaceByFull = 3,   // a file's content changes; the payload is the whole content
    kDeleteFile = 4,
    kMakeFolder = 5,
    kRemoveFolder = 6,
    // A file the patch leaves as it is, whose content the solid group's reference takes
    // (an entry of the group without content of its own)
    kReference = 7,
};

// "add", "replace-delta", "replace-full", "delete", "mkdir", "rmdir", "reference".
std::string_view KindName(OperationKind kind);

// The kinds that expect an existing file (replace, delete, reference).
bool HasSource(OperationKind kind);
// The kinds that produce a file from a payload (add, replace).
bool HasTarget(OperationKind kind);
// The kinds whose entry names a delta method and a payload: those with a target, and
// the reference entry (the solid method, with no payload of its own).
bool NamesMethod(OperationKind kind);

struct FileContent {
    uint64_t size = 0;
    Hash128 hash;
    friend bool operator==(const FileContent&, const FileContent&) = default;
};

struct Operation {
    OperationKind kind = OperationKind::kAddFile;
    std::string path;             // relative, '/'-separated, UTF-8
    bool executable = false;      // the target's executable bit
    FileContent source;           // HasSource: what `path` holds before (a reference: always)
    FileContent target;           // HasTarget: what `path` holds after
    uint8_t method = 0;           // NamesMethod: the delta method id (see engine/delta)
    std::string base_path;        // the old file a delta starts from; empty when none
    FileContent base;             // what `base_path` must hold
    uint64_t payload_offset = 0;  // from the start of the payload section
    uint64_t payload_size = 0;
    InPlaceMap in_place;  // a file patched in place (IsInPlace) only: its blocks

    bool has_base() const { return !base_path.empty(); }
};

// Whether `op` rewrites its file in place: a replace-delta of the in-place method, whose
// base is its own source and whose payload makes only the blocks its map writes.
bool IsInPlace(const Operation& op);

// What an in-place operation's payload is made from (its read blocks' old bytes) and
// what it makes (its written blocks' new bytes), as ranges of the old and the new file.
std::vector<ByteRange> ReadRanges(const Operation& op);
std::vector<ByteRange> WrittenRanges(const Operation& op);

// Whether `op` is an entry of the patch's one solid group: a content operation whose
// delta method is the solid one (a member), or a reference entry.
bool InSolidGroup(const Operation& op);

// A file whose content goes into the solid group's reference, and what it must hold.
struct ReferencePiece {
    std::string_view path;
    FileContent content;
};

// What the group entry `op` adds to the group's reference, which is these pieces of its
// entries in manifest order: a member's base, or a reference entry's own file; nullopt
// for a member without a base and for an operation outside the group.
std::optional<ReferencePiece> ReferencePieceOf(const Operation& op);

struct Patch {
    uint16_t version = kFormatVersion;
    uint64_t manifest_stored_size = 0;
    uint64_t manifest_size = 0;
    uint64_t payload_start = 0;  // offset of the payload section in the file
    uint64_t payload_size = 0;
    Hash128 payload_hash;
    std::vector<Operation> operations;
};

// True when `path` is relative, '/'-separated, valid UTF-8, and has no empty, "." or
// ".." component, no backslash and no NUL byte: the only paths a patch file may hold.
bool IsSafeRelativePath(std::string_view path);

// True when `path` lies under a top-level name that begins with ".lumvex-": names the
// applier keeps for itself in an installation folder (its journal and staging
// folders), which no patch may hold.
bool IsEngineName(std::string_view path);

// Reads the header and manifest of a whole patch file (typically a mapping of it) and
// checks everything that can be checked without the payloads: magic, version, that the
// file is exactly as long as the header says, the checksum over header and manifest,
// the manifest's structure, that every path is a safe relative path
// (IsSafeRelativePath) and none an engine name (IsEngineName), that no path is used
// twice (except a file and a folder that trade places), that an in-place operation's
// block map holds (CheckInPlaceMap), that every target's size is one
// its payload can make with its method (delta::CanDecodeTo; for the solid group, the
// members' targets together from the group's one payload, which only its first member
// carries, against the group's reference), that a reference entry belongs to a group
// with a member and carries no payload, and that the payloads
// exactly fill the payload section. The
// payload hash is not checked here (see Patch::payload_hash). On failure returns nullopt
// and a short English reason in `*error`.
std::optional<Patch> ParsePatch(std::span<const uint8_t> file, std::string* error);

// The header and manifest for `operations`. The payload section that follows must hold
// the payloads of the operations in their order, `payload_size` bytes in all, hashing to
// `payload_hash`; payload_offset is ignored here (the order decides it).
std::vector<uint8_t> EncodeHead(const std::vector<Operation>& operations, uint64_t payload_size,
                                const Hash128& payload_hash);

}  // namespace lumvex::format
