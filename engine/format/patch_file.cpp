#include "engine/format/patch_file.h"

#include <utf8.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "engine/delta/delta.h"

namespace lumvex::format {
namespace {

// Operation flag bits.
constexpr uint8_t kFlagExecutable = 1;
constexpr uint8_t kFlagHasBase = 2;
constexpr uint8_t kFlagBaseIsSource = 4;  // the base is the file's own source
constexpr uint8_t kKnownFlags = kFlagExecutable | kFlagHasBase | kFlagBaseIsSource;

constexpr int kManifestLevel = 19;

// Fixed header offsets.
constexpr size_t kVersionAt = 8;
constexpr size_t kHeaderSizeAt = 10;
constexpr size_t kFlagsAt = 12;
constexpr size_t kManifestStoredSizeAt = 16;
constexpr size_t kManifestSizeAt = 24;
constexpr size_t kPayloadSizeAt = 32;
constexpr size_t kPayloadHashAt = 40;
constexpr size_t kChecksumAt = 56;

void PutLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint64_t GetLittleEndian(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

void PutHash(std::vector<uint8_t>& out, const Hash128& hash) {
    PutLittleEndian(out, hash.low, 8);
    PutLittleEndian(out, hash.high, 8);
}

void PutString(std::vector<uint8_t>& out, std::string_view text) {
    PutVarint(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

void PutContent(std::vector<uint8_t>& out, const FileContent& content) {
    PutVarint(out, content.size);
    PutHash(out, content.hash);
}

// Reads the manifest's fields one after another; any read past the end, or a varint
// longer than ten bytes, marks the reader as failed and yields zeros.
class ManifestReader {
  public:
    explicit ManifestReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool failed() const { return failed_; }
    bool at_end() const { return pos_ == bytes_.size(); }

    uint8_t Byte() {
        if (!Need(1)) {
            return 0;
        }
        return bytes_[pos_++];
    }
    uint64_t Varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = Byte();
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) {
                return value;
            }
        }
        failed_ = true;
        return 0;
    }
    std::string String() {
        const uint64_t size = Varint();
        if (!Need(size)) {
            return {};
        }
        std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_), size);
        pos_ += size;
        return text;
    }
    Hash128 Hash() {
        if (!Need(16)) {
            return {};
        }
        Hash128 hash{GetLittleEndian(&bytes_[pos_], 8), GetLittleEndian(&bytes_[pos_ + 8], 8)};
        pos_ += 16;
        return hash;
    }
    FileContent Content() {
        FileContent content;
        content.size = Varint();
        content.hash = Hash();
        return content;
    }

  private:
    bool Need(uint64_t size) {
        if (failed_ || size > bytes_.size() - pos_) {
            failed_ = true;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool failed_ = false;
};

bool IsKnownKind(uint8_t kind) {
    return kind >= 1 && kind <= 6;
}

bool IsFolderKind(OperationKind kind) {
    return kind == OperationKind::kMakeFolder || kind == OperationKind::kRemoveFolder;
}

std::vector<uint8_t> EncodeManifest(const std::vector<Operation>& operations) {
    std::vector<uint8_t> out;
    PutVarint(out, operations.size());
    for (const Operation& op : operations) {
        const bool base_is_source = op.kind == OperationKind::kReplaceByDelta &&
                                    op.base_path == op.path && op.base == op.source;
        uint8_t flags = op.executable ? kFlagExecutable : 0;
        if (op.has_base()) {
            flags |= kFlagHasBase | (base_is_source ? kFlagBaseIsSource : 0);
        }
        out.push_back(static_cast<uint8_t>(op.kind));
        out.push_back(flags);
        PutString(out, op.path);
        if (HasSource(op.kind)) {
            PutContent(out, op.source);
        }
        if (HasTarget(op.kind)) {
            PutContent(out, op.target);
            out.push_back(op.method);
            PutVarint(out, op.payload_size);
        }
        if (op.has_base() && !base_is_source) {
            PutString(out, op.base_path);
            PutContent(out, op.base);
        }
    }
    return out;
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
    const bool base_required = op.kind == OperationKind::kReplaceByDelta;
    const bool base_allowed = base_required || op.kind == OperationKind::kAddFile;
    if (op.has_base() ? !base_allowed : base_required) {
        return "a delta without a base, or a base without a delta: " + op.path;
    }
    if ((flags & kFlagBaseIsSource) != 0 && (!base_required || (flags & kFlagHasBase) == 0)) {
        return "the manifest is malformed";
    }
    if (op.has_base() && !IsSafeRelativePath(op.base_path)) {
        return "an operation has an unsafe base path";
    }
    if (op.has_base() && op.base_path == op.path && op.kind == OperationKind::kAddFile) {
        return "a new file cannot start from itself: " + op.path;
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
        auto& [file_kind, folder_kind] = kinds_[op.path];
        std::optional<OperationKind>& slot = IsFolderKind(op.kind) ? folder_kind : file_kind;
        if (slot) {
            return "the path is used twice: " + op.path;
        }
        slot = op.kind;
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

std::optional<std::vector<Operation>> DecodeManifest(std::span<const uint8_t> manifest,
                                                     uint64_t payload_size, std::string* error) {
    ManifestReader in(manifest);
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
    uint64_t offset = 0;
    for (uint64_t i = 0; i < count; ++i) {
        Operation op;
        const uint8_t kind = in.Byte();
        const uint8_t flags = in.Byte();
        op.path = in.String();
        if (in.failed() || !IsKnownKind(kind) || (flags & ~kKnownFlags) != 0) {
            *error = "the manifest is malformed";
            return std::nullopt;
        }
        op.kind = static_cast<OperationKind>(kind);
        op.executable = (flags & kFlagExecutable) != 0;
        if (HasSource(op.kind)) {
            op.source = in.Content();
        }
        if (HasTarget(op.kind)) {
            op.target = in.Content();
            op.method = in.Byte();
            op.payload_size = in.Varint();
        }
        if ((flags & kFlagHasBase) != 0) {
            if ((flags & kFlagBaseIsSource) != 0) {
                op.base_path = op.path;
                op.base = op.source;
            } else {
                op.base_path = in.String();
                op.base = in.Content();
            }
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
        if (op.payload_size > payload_size - offset) {
            *error = "a payload lies outside the patch file: " + op.path;
            return std::nullopt;
        }
        op.payload_offset = offset;
        offset += op.payload_size;
        operations.push_back(std::move(op));
    }
    if (!in.at_end() || offset != payload_size) {
        *error = "the manifest does not match the payload section";
        return std::nullopt;
    }
    return operations;
}

Hash128 HeadChecksum(std::span<const uint8_t> header, std::span<const uint8_t> manifest) {
    Hasher hasher;
    hasher.Update(header.first(kChecksumAt));
    hasher.Update(manifest);
    return hasher.Digest();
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
    }
    return "?";
}

bool HasSource(OperationKind kind) {
    return kind == OperationKind::kReplaceByDelta || kind == OperationKind::kReplaceByFull ||
           kind == OperationKind::kDeleteFile;
}

bool HasTarget(OperationKind kind) {
    return kind == OperationKind::kAddFile || kind == OperationKind::kReplaceByDelta ||
           kind == OperationKind::kReplaceByFull;
}

bool IsEngineName(std::string_view path) {
    return path.starts_with(".lumvex-");
}

bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos || !utf8::is_valid(path.begin(), path.end())) {
        return false;
    }
    size_t start = 0;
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
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
        *error = file.size() < kHeaderSize ? "the file is too short to be a patch file"
                                           : "the file is not a patch file";
        return std::nullopt;
    }
    Patch patch;
    patch.version = static_cast<uint16_t>(GetLittleEndian(&file[kVersionAt], 2));
    const uint64_t header_size = GetLittleEndian(&file[kHeaderSizeAt], 2);
    const uint64_t flags = GetLittleEndian(&file[kFlagsAt], 4);
    if (patch.version != kFormatVersion || header_size != kHeaderSize || flags != 0) {
        *error = "the patch file has format version " + std::to_string(patch.version) +
                 ", this engine reads version " + std::to_string(kFormatVersion);
        return std::nullopt;
    }
    patch.manifest_stored_size = GetLittleEndian(&file[kManifestStoredSizeAt], 8);
    patch.manifest_size = GetLittleEndian(&file[kManifestSizeAt], 8);
    patch.payload_size = GetLittleEndian(&file[kPayloadSizeAt], 8);
    patch.payload_hash = {GetLittleEndian(&file[kPayloadHashAt], 8),
                          GetLittleEndian(&file[kPayloadHashAt + 8], 8)};
    const uint64_t rest = file.size() - kHeaderSize;
    if (patch.manifest_stored_size > rest ||
        patch.payload_size != rest - patch.manifest_stored_size) {
        *error = "the patch file is truncated or has bytes it should not have";
        return std::nullopt;
    }
    const auto stored = file.subspan(kHeaderSize, patch.manifest_stored_size);
    const Hash128 checksum = {GetLittleEndian(&file[kChecksumAt], 8),
                              GetLittleEndian(&file[kChecksumAt + 8], 8)};
    if (HeadChecksum(file, stored) != checksum) {
        *error = "the patch file is damaged (its header or manifest checksum does not match)";
        return std::nullopt;
    }
    if (patch.manifest_size > kMaxManifestSize) {
        *error = "the patch file's manifest is larger than this engine accepts";
        return std::nullopt;
    }
    std::vector<uint8_t> manifest(patch.manifest_size);
    const size_t got =
        ZSTD_decompress(manifest.data(), manifest.size(), stored.data(), stored.size());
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
    for (const Operation& op : patch.operations) {
        const auto payload = file.subspan(patch.payload_start + op.payload_offset, op.payload_size);
        if (HasTarget(op.kind) &&
            !delta::CanDecodeTo(op.method, payload, op.base.size, op.target.size)) {
            *error = "the patch declares content its data cannot make: " + op.path;
            return std::nullopt;
        }
    }
    return patch;
}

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

    std::vector<uint8_t> head(kMagic, kMagic + sizeof kMagic);
    PutLittleEndian(head, kFormatVersion, 2);
    PutLittleEndian(head, kHeaderSize, 2);
    PutLittleEndian(head, 0, 4);
    PutLittleEndian(head, stored.size(), 8);
    PutLittleEndian(head, manifest.size(), 8);
    PutLittleEndian(head, payload_size, 8);
    PutHash(head, payload_hash);
    PutHash(head, HeadChecksum(head, stored));
    head.insert(head.end(), stored.begin(), stored.end());
    return head;
}

}  // namespace lumvex::format
