/*
 * Encodes a list of operations as the head of a patch file, a header and a zstd-compressed
 * manifest, and parses a whole patch file back. ParsePatch checks the header, the section sizes
 * and the head's checksum before it decompresses the manifest. DecodeManifest then reads and
 * checks one operation at a time, and last each payload is weighed against the content it is
 * declared to make. The manifest stores payload sizes but no offsets, so payloads must lie in the
 * order of the operations. A refused file gives nullopt with the reason in `error`.
 */
#include "engine/format/patch_file.h"

#include <utf8.h>
#include <zstd.h>

#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include "engine/bytes/bytes.h"
#include "engine/delta/delta.h"

namespace lumvex::format {
namespace {

// Operation flag bits.
constexpr uint8_t kFlagExecutable = 1;
constexpr uint8_t kFlagHasBase = 2;
constexpr uint8_t kFlagBaseIsSource = 4;  // the base is the file's own source
// DecodeManifest refuses a flag byte with any other bit set, so a new flag has to be added here
// before a reader accepts it.
constexpr uint8_t kKnownFlags = kFlagExecutable | kFlagHasBase | kFlagBaseIsSource;

constexpr int kManifestLevel = 19;

constexpr uint8_t kInPlaceMethod = static_cast<uint8_t>(delta::MethodId::kInPlace);

void PutContent(bytes::ByteWriter& out, const FileContent& content) {
    out.Varint(content.size);
    WriteHash(out, content.hash);
}

FileContent ReadContent(bytes::ByteReader& in) {
    FileContent content;
    content.size = in.Varint();
    content.hash = ReadHash(in);
    return content;
}

// A kind this reader does not know is refused as a malformed manifest, before anything
// looks at the installation.
bool IsKnownKind(uint8_t kind) {
    return kind >= 1 && kind <= 7;
}

bool IsFolderKind(OperationKind kind) {
    return kind == OperationKind::kMakeFolder || kind == OperationKind::kRemoveFolder;
}

std::vector<uint8_t> EncodeManifest(const std::vector<Operation>& operations) {
    bytes::ByteWriter out;
    out.Varint(operations.size());
    for (const Operation& op : operations) {
        // A delta from the file's own old content needs no separate base: path, size and hash must
        // all agree, and then one flag stands for them and DecodeManifest copies them back from
        // the source.
        const bool base_is_source = op.kind == OperationKind::kReplaceByDelta &&
                                    op.base_path == op.path && op.base == op.source;
        uint8_t flags = op.executable ? kFlagExecutable : 0;
        if (op.has_base()) {
            flags |= kFlagHasBase | (base_is_source ? kFlagBaseIsSource : 0);
        }
        // DecodeManifest reads the fields in exactly this order. Whether an optional field is
        // there follows from the kind, the flags or the method, so those are written ahead of what
        // depends on them.
        out.U8(static_cast<uint8_t>(op.kind));
        out.U8(flags);
        out.String(op.path);
        if (HasSource(op.kind)) {
            PutContent(out, op.source);
        }
        if (HasTarget(op.kind)) {
            PutContent(out, op.target);
        }
        if (NamesMethod(op.kind)) {
            out.U8(op.method);
            out.Varint(op.payload_size);
        }
        if (op.has_base() && !base_is_source) {
            out.String(op.base_path);
            PutContent(out, op.base);
        }
        if (op.method == kInPlaceMethod && NamesMethod(op.kind)) {
            WriteInPlaceMap(out, op.in_place);
        }
    }
    return out.Take();
}

// Checks one operation's fields against its kind; empty when it is well-formed.
std::string CheckOperation(const Operation& op, uint8_t flags) {
    if (!IsSafeRelativePath(op.path)) {
        return "an operation has an unsafe path";
    }
    if (IsEngineName(op.path) || (op.has_base() && IsEngineName(op.base_path))) {
        return "an operation uses a name the engine keeps for itself: " + op.path;
    }
    if (!HasTarget(op.kind) && op.executable) {
        return "an operation without content is marked executable: " + op.path;
    }
    if (HasTarget(op.kind) && op.method == 0) {
        return "no delta method for " + op.path;
    }
    // A reference entry only lends its file to the solid group, so its method must be a grouped
    // one and it brings no payload of its own.
    if (op.kind == OperationKind::kReference) {
        const delta::Method* method = delta::FindMethod(op.method);
        if (method == nullptr || !method->grouped) {
            return "a reference entry outside the solid group: " + op.path;
        }
        if (op.payload_size != 0) {
            return "a reference entry carries a payload: " + op.path;
        }
    }
    const bool base_required = op.kind == OperationKind::kReplaceByDelta;
    const bool base_allowed = base_required || op.kind == OperationKind::kAddFile;
    // A delta must have a base, an added file may have one, and other kinds must not. So a full
    // replacement with a base fails here, as does a delta without one.
    if (op.has_base() ? !base_allowed : base_required) {
        return "a delta without a base, or a base without a delta: " + op.path;
    }
    // The reader looks at the base-is-source bit only when the has-base bit is set. An added file
    // with the first bit alone passes the base check above, its base being optional, and is
    // refused here.
    if ((flags & kFlagBaseIsSource) != 0 && (!base_required || (flags & kFlagHasBase) == 0)) {
        return "the manifest is malformed";
    }
    if (op.has_base() && !IsSafeRelativePath(op.base_path)) {
        return "an operation has an unsafe base path";
    }
    if (op.has_base() && op.base_path == op.path && op.kind == OperationKind::kAddFile) {
        return "a new file cannot start from itself: " + op.path;
    }
    // The map's read blocks are measured against the source, so the base must be that same file.
    // The test is on the flag: a base spelled out in the manifest is refused even if it equals the
    // source.
    if (op.method == kInPlaceMethod) {
        if (op.kind != OperationKind::kReplaceByDelta || (flags & kFlagBaseIsSource) == 0) {
            return "an in-place rewrite that does not start from its own file: " + op.path;
        }
        if (std::string problem = CheckInPlaceMap(op.in_place, op.source.size, op.target.size);
            !problem.empty()) {
            return "the in-place rewrite of " + op.path + " is malformed: " + problem;
        }
    }
    return {};
}

// A path may carry one file operation and one folder operation only when a file gives
// way to a folder or a folder to a file. Checked as the operations are read, so that a
// manifest repeating one operation is refused at its second copy, not after millions.
class PathUse {
  public:
    // Empty, or why `op` may not use its path.
    std::string Add(const Operation& op) {
        // The first use of a path creates an entry with both slots empty. `slot` refers into the
        // map, so setting it records the operation for later calls.
        auto& [file_kind, folder_kind] = kinds_[op.path];
        std::optional<OperationKind>& slot = IsFolderKind(op.kind) ? folder_kind : file_kind;
        if (slot) {
            return "the path is used twice: " + op.path;
        }
        slot = op.kind;
        // Looks at both slots, whichever was filled first, so the order of the two operations does
        // not matter. Deleting file "x" and making folder "x" passes; deleting and adding file "x"
        // has already collided in the file slot.
        if (file_kind && folder_kind) {
            const bool file_to_folder = *file_kind == OperationKind::kDeleteFile &&
                                        *folder_kind == OperationKind::kMakeFolder;
            const bool folder_to_file = *file_kind == OperationKind::kAddFile &&
                                        *folder_kind == OperationKind::kRemoveFolder;
            if (!file_to_folder && !folder_to_file) {
                return "the path is used twice: " + op.path;
            }
        }
        return {};
    }

  private:
    std::map<std::string, std::pair<std::optional<OperationKind>, std::optional<OperationKind>>>
        kinds_;
};

// The entries of the patch's solid group as they are read, in manifest order: the first
// member carries the group's payload, every later one none; the targets together must be
// what the payload can make from the reference (the method's bound). A reference entry
// only adds its file to the reference.
class SolidGroup {
  public:
    // Empty, or why `op` cannot be an entry.
    std::string Add(const Operation& op, std::span<const uint8_t> payload) {
        // Reference entries and members with a base both add to the reference, so this comes
        // before the two are told apart.
        if (const auto piece = ReferencePieceOf(op)) {
            reference_size_ = SaturatingAdd(reference_size_, piece->content.size);
        }
        // Without a target this is a reference entry. Its path is kept only to name it in Check,
        // should no member turn up.
        if (!HasTarget(op.kind)) {
            reference_path_ = reference_path_.empty() ? op.path : reference_path_;
            return {};
        }
        // An empty `first_path_` means no member yet, which works because CheckOperation has
        // refused empty paths. Later members must have payload size 0, as one payload makes the
        // content of the whole group.
        if (first_path_.empty()) {
            first_path_ = op.path;
            method_ = op.method;
            payload_ = payload;
        } else if (op.payload_size != 0) {
            return "a later member of the solid group carries a payload: " + op.path;
        }
        target_size_ = SaturatingAdd(target_size_, op.target.size);
        return {};
    }

    // Empty when there is no group, or when its payload can make its targets; else why
    // not.
    std::string Check() const {
        // Reference entries with no member to use them are refused; a patch with neither is fine
        // and yields an empty string.
        if (first_path_.empty()) {
            return reference_path_.empty()
                       ? std::string()
                       : "a reference entry outside the solid group: " + reference_path_;
        }
        if (!delta::CanDecodeTo(method_, payload_, reference_size_, target_size_)) {
            return "the patch declares content its data cannot make: " + first_path_;
        }
        return {};
    }

  private:
    // A sum that wrapped could look small enough for the payload to make. Stopping at the maximum
    // keeps an absurd total absurd.
    static uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
        return a > UINT64_MAX - b ? UINT64_MAX : a + b;
    }

    std::string first_path_;
    std::string reference_path_;  // the first reference entry's
    uint8_t method_ = 0;
    std::span<const uint8_t> payload_;
    uint64_t reference_size_ = 0;
    uint64_t target_size_ = 0;
};

std::optional<std::vector<Operation>> DecodeManifest(std::span<const uint8_t> manifest,
                                                     uint64_t payload_size, std::string* error) {
    bytes::ByteReader in(manifest);
    const uint64_t count = in.Varint();
    // Every operation takes at least three bytes.
    if (in.failed() || count > manifest.size() / 3) {
        *error = "the manifest is malformed";
        return std::nullopt;
    }
    // The count is only a claim until the operations are read: a small manifest may
    // claim millions, so the list grows with what is actually read beyond a first block.
    constexpr uint64_t kReserveAtMost = 4096;
    std::vector<Operation> operations;
    operations.reserve(std::min(count, kReserveAtMost));
    PathUse paths;
    // The running sum of the payload sizes so far, which serves as the next payload's offset.
    // Sizes 10, 0 and 5 give the offsets 0, 10 and 10, and the section must then be 15 bytes long.
    uint64_t offset = 0;
    for (uint64_t i = 0; i < count; ++i) {
        Operation op;
        const uint8_t kind = in.U8();
        const uint8_t flags = in.U8();
        op.path = in.String();
        // The kind and flags decide which fields follow, so they are checked before anything that
        // depends on them is read.
        if (in.failed() || !IsKnownKind(kind) || (flags & ~kKnownFlags) != 0) {
            *error = "the manifest is malformed";
            return std::nullopt;
        }
        op.kind = static_cast<OperationKind>(kind);
        op.executable = (flags & kFlagExecutable) != 0;
        if (HasSource(op.kind)) {
            op.source = ReadContent(in);
        }
        if (HasTarget(op.kind)) {
            op.target = ReadContent(in);
        }
        if (NamesMethod(op.kind)) {
            op.method = in.U8();
            op.payload_size = in.Varint();
        }
        if ((flags & kFlagHasBase) != 0) {
            // Relies on the source having been read above. For a kind that has no source this
            // copies an empty one, and CheckOperation then refuses the flag.
            if ((flags & kFlagBaseIsSource) != 0) {
                op.base_path = op.path;
                op.base = op.source;
            } else {
                op.base_path = in.String();
                op.base = ReadContent(in);
            }
        }
        if (op.method == kInPlaceMethod && NamesMethod(op.kind)) {
            op.in_place = ReadInPlaceMap(in);
        }
        if (in.failed()) {
            *error = "the manifest is malformed";
            return std::nullopt;
        }
        if (std::string problem = CheckOperation(op, flags); !problem.empty()) {
            *error = problem;
            return std::nullopt;
        }
        if (std::string problem = paths.Add(op); !problem.empty()) {
            *error = problem;
            return std::nullopt;
        }
        // `offset` never exceeds `payload_size`, because each operation passes this test before
        // its size is added. The subtraction therefore cannot wrap, whereas adding a claimed size
        // to `offset` first could.
        if (op.payload_size > payload_size - offset) {
            *error = "a payload lies outside the patch file: " + op.path;
            return std::nullopt;
        }
        op.payload_offset = offset;
        offset += op.payload_size;
        operations.push_back(std::move(op));
    }
    // Leftover manifest bytes and payload bytes that no operation claims are both refused, so the
    // payloads fill their section without a gap.
    if (!in.at_end() || offset != payload_size) {
        *error = "the manifest does not match the payload section";
        return std::nullopt;
    }
    return operations;
}

}  // namespace

std::string_view KindName(OperationKind kind) {
    switch (kind) {
        case OperationKind::kAddFile:
            return "add";
        case OperationKind::kReplaceByDelta:
            return "replace-delta";
        case OperationKind::kReplaceByFull:
            return "replace-full";
        case OperationKind::kDeleteFile:
            return "delete";
        case OperationKind::kMakeFolder:
            return "mkdir";
        case OperationKind::kRemoveFolder:
            return "rmdir";
        case OperationKind::kReference:
            return "reference";
    }
    return "?";
}

bool HasSource(OperationKind kind) {
    return kind == OperationKind::kReplaceByDelta || kind == OperationKind::kReplaceByFull ||
           kind == OperationKind::kDeleteFile || kind == OperationKind::kReference;
}

bool HasTarget(OperationKind kind) {
    return kind == OperationKind::kAddFile || kind == OperationKind::kReplaceByDelta ||
           kind == OperationKind::kReplaceByFull;
}

bool NamesMethod(OperationKind kind) {
    return HasTarget(kind) || kind == OperationKind::kReference;
}

// An unknown method number counts as outside the group rather than as an error; ParsePatch then
// passes an operation with a target on to CanDecodeTo.
bool InSolidGroup(const Operation& op) {
    const delta::Method* method = delta::FindMethod(op.method);
    return NamesMethod(op.kind) && method != nullptr && method->grouped;
}

// Gives at most one piece per operation: a reference entry lends its source, a member its base. A
// member without a base lends nothing, even when it replaces a file and so has a source.
std::optional<ReferencePiece> ReferencePieceOf(const Operation& op) {
    if (!InSolidGroup(op)) {
        return std::nullopt;
    }
    if (op.kind == OperationKind::kReference) {
        return ReferencePiece{op.path, op.source};
    }
    if (op.has_base()) {
        return ReferencePiece{op.base_path, op.base};
    }
    return std::nullopt;
}

bool IsInPlace(const Operation& op) {
    return op.kind == OperationKind::kReplaceByDelta && op.method == kInPlaceMethod;
}

// Read blocks belong to the old file and written blocks to the new one, so each list is clipped to
// its own file's size. Both need a map that passed CheckInPlaceMap, which DecodeManifest sees to.
std::vector<ByteRange> ReadRanges(const Operation& op) {
    return RunRanges(op.in_place.read, op.in_place.block_shift, op.source.size);
}

std::vector<ByteRange> WrittenRanges(const Operation& op) {
    return RunRanges(op.in_place.written, op.in_place.block_shift, op.target.size);
}

bool IsEngineName(std::string_view path) {
    // Tests the start of the whole path, so ".lumvex-x/a" matches and "data/.lumvex-x" does not.
    return path.starts_with(".lumvex-");
}

bool IsSafeRelativePath(std::string_view path) {
    // The loop below splits at '/' only, while Windows also takes a backslash as a separator. A
    // NUL would end the path early wherever it is passed on as a C string.
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos || !utf8::is_valid(path.begin(), path.end())) {
        return false;
    }
    size_t start = 0;
    // `<=` lets a trailing slash show up as an empty last component: for "a/" the second round
    // starts at 2, the path's size, and is refused. For "a/b" the loop ends with `start` at 4.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<Patch> ParsePatch(std::span<const uint8_t> file, std::string* error) {
    if (file.size() < kHeaderSize || !HasMagic(file)) {
        *error = file.size() < kHeaderSize ? "the file is too short to be a patch file"
                                           : "the file is not a patch file";
        return std::nullopt;
    }
    const PatchHeader header = ReadHeader(file);
    Patch patch;
    patch.version = header.version;
    if (header.version != kFormatVersion || header.header_size != kHeaderSize ||
        header.flags != 0) {
        *error = "the patch file has format version " + std::to_string(patch.version) +
                 ", this engine reads version " + std::to_string(kFormatVersion);
        return std::nullopt;
    }
    patch.manifest_stored_size = header.manifest_stored_size;
    patch.manifest_size = header.manifest_size;
    patch.payload_size = header.payload_size;
    patch.payload_hash = header.payload_hash;
    const uint64_t rest = file.size() - kHeaderSize;
    // The stored size is compared first so that the subtraction cannot wrap. The two sections must
    // fill the rest exactly: with 1000 bytes after the header and a manifest of 200, the payload
    // must be 800.
    if (patch.manifest_stored_size > rest ||
        patch.payload_size != rest - patch.manifest_stored_size) {
        *error = "the patch file is truncated or has bytes it should not have";
        return std::nullopt;
    }
    const auto stored = file.subspan(kHeaderSize, patch.manifest_stored_size);
    // Damage is found before the manifest is decompressed. The payload is not hashed in this
    // function; its expected hash is only handed on in the Patch.
    if (HeadChecksum(file) != header.checksum) {
        *error = "the patch file is damaged (its header or manifest checksum does not match)";
        return std::nullopt;
    }
    // The size is a claim from the header and sets the allocation below, so it is bounded first.
    if (patch.manifest_size > kMaxManifestSize) {
        *error = "the patch file's manifest is larger than this engine accepts";
        return std::nullopt;
    }
    std::vector<uint8_t> manifest(patch.manifest_size);
    const size_t got =
        ZSTD_decompress(manifest.data(), manifest.size(), stored.data(), stored.size());
    // zstd reports an error when the output does not fit; the comparison also catches a manifest
    // that comes out shorter than declared.
    if (ZSTD_isError(got) || got != manifest.size()) {
        *error = "the patch file's manifest cannot be decompressed";
        return std::nullopt;
    }
    auto operations = DecodeManifest(manifest, patch.payload_size, error);
    if (!operations) {
        return std::nullopt;
    }
    patch.operations = std::move(*operations);
    patch.payload_start = kHeaderSize + patch.manifest_stored_size;
    SolidGroup group;
    for (const Operation& op : patch.operations) {
        // Stays inside the file because the payload section was found to end with it and
        // DecodeManifest kept every payload within that section.
        const auto payload = file.subspan(patch.payload_start + op.payload_offset, op.payload_size);
        // Group entries are only collected here, since their one payload can be judged only
        // against the sum of all targets. An in-place rewrite is judged by the blocks it reads and
        // writes, not by whole file sizes: one 64 KiB block written in a 1 GiB file asks the
        // payload for 64 KiB.
        if (InSolidGroup(op)) {
            if (std::string problem = group.Add(op, payload); !problem.empty()) {
                *error = problem;
                return std::nullopt;
            }
        } else if (IsInPlace(op)
                       ? !delta::CanDecodeTo(op.method, payload, TotalLength(ReadRanges(op)),
                                             TotalLength(WrittenRanges(op)))
                       : HasTarget(op.kind) && !delta::CanDecodeTo(op.method, payload, op.base.size,
                                                                   op.target.size)) {
            *error = "the patch declares content its data cannot make: " + op.path;
            return std::nullopt;
        }
    }
    if (std::string problem = group.Check(); !problem.empty()) {
        *error = problem;
        return std::nullopt;
    }
    return patch;
}

// Returns all that comes before the payload section. The caller has to append the payloads in the
// order of `operations`, with sizes adding up to `payload_size`, or ParsePatch will refuse the
// file or cut the payloads at the wrong places.
std::vector<uint8_t> EncodeHead(const std::vector<Operation>& operations, uint64_t payload_size,
                                const Hash128& payload_hash) {
    const std::vector<uint8_t> manifest = EncodeManifest(operations);
    std::vector<uint8_t> stored(ZSTD_compressBound(manifest.size()));
    const size_t stored_size = ZSTD_compress(stored.data(), stored.size(), manifest.data(),
                                             manifest.size(), kManifestLevel);
    if (ZSTD_isError(stored_size)) {
        throw std::bad_alloc();  // the only way compression into a bound-sized buffer fails
    }
    stored.resize(stored_size);

    PatchHeader header;
    header.manifest_stored_size = stored.size();
    header.manifest_size = manifest.size();
    header.payload_size = payload_size;
    header.payload_hash = payload_hash;
    std::vector<uint8_t> head(kHeaderSize + stored.size());
    std::copy(stored.begin(), stored.end(), head.begin() + kHeaderSize);
    WriteHeader(header, head);
    // Comes last, once the header and manifest bytes are final: the checksum that ParsePatch
    // compares covers both.
    SealHead(head);
    return head;
}

}  // namespace lumvex::format
