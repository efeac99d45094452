#include "engine/apply/inspect.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include "engine/format/windows_names.h"

namespace lumvex::apply {
namespace {

using format::FileContent;
using format::Hash128;
using format::Operation;
using format::OperationKind;

constexpr size_t kHashPiece = 1 << 20;

constexpr char kChanged[] =
    "has been changed: it is neither the version this patch updates nor the one it makes";
constexpr char kReferenceNeeded[] = ", and the patch makes new files from it as it was";

// What is found at one path.
struct Entry {
    enum Type { kAbsent, kFile, kFolder, kSymlink, kOther, kParentNotFolder, kError };
    Type type = kAbsent;
    uint64_t size = 0;
    io::Mode mode = 0;
    int error = 0;
};

Entry Look(const io::Root& root, const std::string& path) {
    Entry entry;
    io::UniqueFd fd = root.OpenBeneath(path, io::kOpenLocate);
    if (!fd.valid()) {
        entry.error = errno;
        entry.type = errno == ENOENT    ? Entry::kAbsent
                     : errno == ENOTDIR ? Entry::kParentNotFolder
                     : errno == ELOOP   ? Entry::kSymlink
                                        : Entry::kError;
        return entry;
    }
    const std::optional<io::FileInfo> info = io::Stat(fd.get());
    if (!info) {
        entry.error = errno;
        entry.type = Entry::kError;
        return entry;
    }
    entry.size = info->size();
    entry.mode = info->mode;
    switch (info->kind) {
        case io::FileKind::kFile:
            entry.type = Entry::kFile;
            break;
        case io::FileKind::kFolder:
            entry.type = Entry::kFolder;
            break;
        case io::FileKind::kLink:
            entry.type = Entry::kSymlink;
            break;
        case io::FileKind::kOther:
        case io::FileKind::kFifo:
        case io::FileKind::kSocket:
            entry.type = Entry::kOther;
            break;
    }
    return entry;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsExecutable(io::Mode mode) {
    return (mode & io::kOwnerExecute) != 0;
}

class Inspector {
  public:
    Inspector(const format::Patch& patch, const io::Root& root, const Tick& advance,
              InPlaceChecks in_place)
        : patch_(patch), root_(root), advance_(advance), in_place_(in_place) {
        for (const Operation& op : patch.operations) {
            kinds_.emplace(op.path, op.kind);
        }
        FindCaseTwins();
    }

    // The reference entries come last: their files matter only when the solid group is
    // decoded, that is when one of its members is still to do.
    std::optional<std::vector<OpInspection>> Run() {
        const std::vector<Operation>& ops = patch_.operations;
        std::vector<OpInspection> result(ops.size());
        std::vector<size_t> references;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].kind == OperationKind::kReference) {
                references.push_back(i);
            } else if (!InspectCounted(i, result)) {
                return std::nullopt;
            }
        }
        group_needed_ = GroupNeeded(result);
        for (const size_t i : references) {
            if (!InspectCounted(i, result)) {
                return std::nullopt;
            }
        }
        return result;
    }

    static uint64_t OperationUnits(const Operation& op) {
        if (format::IsInPlace(op)) {
            return kUnitsPerOperation + format::TotalLength(format::ReadRanges(op)) +
                   format::TotalLength(format::WrittenRanges(op));
        }
        uint64_t units = kUnitsPerOperation + std::max(op.source.size, op.target.size);
        if (op.has_base() && op.base_path != op.path) {
            units += op.base.size;
        }
        return units;
    }

  private:
    // Inspects operation `i` into `result[i]` and reports its units of work; false when
    // asked to stop.
    bool InspectCounted(size_t i, std::vector<OpInspection>& result) {
        const Operation& op = patch_.operations[i];
        spent_ = 0;
        result[i] = op.kind == OperationKind::kReference ? InspectReference(op) : InspectOne(op);
        return !cancelled_ && advance_(OperationUnits(op) - std::min(spent_, OperationUnits(op)));
    }

    // Whether a member of the solid group is still to do.
    bool GroupNeeded(const std::vector<OpInspection>& result) const {
        for (size_t i = 0; i < result.size(); ++i) {
            const Operation& op = patch_.operations[i];
            if (format::HasTarget(op.kind) && format::InSolidGroup(op) &&
                result[i].state == OpState::kNeeded) {
                return true;
            }
        }
        return false;
    }

    // The paths and folders on them that the patch names in two letter cases (a rename
    // by case: "Readme.txt" deleted, "README.txt" added). A system that ignores case
    // finds one entry under both names; only the one it lists is there.
    void FindCaseTwins() {
        std::set<std::string> prefixes;
        for (const Operation& op : patch_.operations) {
            for (const std::string& path : {op.path, op.base_path}) {
                for (size_t slash = path.find('/'); slash != std::string::npos;
                     slash = path.find('/', slash + 1)) {
                    prefixes.insert(path.substr(0, slash));
                }
                if (!path.empty()) {
                    prefixes.insert(path);
                }
            }
        }
        const std::vector<std::string> all(prefixes.begin(), prefixes.end());
        for (const std::vector<std::string>& twins : format::CaseCollisions(all)) {
            case_twins_.insert(twins.begin(), twins.end());
        }
    }

    // False when a component of `path` that has a case twin in the patch is not listed
    // under its own name by its folder, which then holds the twin instead.
    bool NamedExactly(const std::string& path) {
        if (case_twins_.empty()) {
            return true;
        }
        for (size_t end = path.find('/');; end = path.find('/', end + 1)) {
            const std::string prefix = path.substr(0, end);
            if (case_twins_.contains(prefix)) {
                const std::string folder = ParentOf(prefix);
                const std::set<std::string>* names = ListingOf(folder);
                const std::string name = folder.empty() ? prefix : prefix.substr(folder.size() + 1);
                if (names != nullptr && !names->contains(name)) {
                    return false;
                }
            }
            if (end == std::string::npos) {
                return true;
            }
        }
    }

    // The names in the installation's folder `folder`, listed once; null when it cannot be
    // listed (what is found there is then taken as it is).
    const std::set<std::string>* ListingOf(const std::string& folder) {
        auto it = listings_.find(folder);
        if (it == listings_.end()) {
            const io::UniqueFd fd = root_.OpenFolder(folder);
            auto names = fd.valid() ? io::ListFolder(fd.get()) : std::nullopt;
            std::optional<std::set<std::string>> listed;
            if (names) {
                listed.emplace(names->begin(), names->end());
            }
            it = listings_.emplace(folder, std::move(listed)).first;
        }
        return it->second ? &*it->second : nullptr;
    }

    // What is found at `path` under that very name.
    Entry LookAt(const std::string& path) {
        Entry entry = Look(root_, path);
        if (entry.type != Entry::kAbsent && entry.type != Entry::kError && !NamedExactly(path)) {
            entry = Entry{};
        }
        return entry;
    }

    bool PatchHas(const std::string& path, OperationKind kind) const {
        auto [begin, end] = kinds_.equal_range(path);
        return std::any_of(begin, end, [kind](const auto& item) { return item.second == kind; });
    }

    bool PatchRemoves(const std::string& path) const {
        return PatchHas(path, OperationKind::kDeleteFile) ||
               PatchHas(path, OperationKind::kRemoveFolder);
    }

    static OpInspection Mismatch(std::string reason) {
        return {OpState::kMismatch, std::move(reason), 0, std::nullopt};
    }

    static OpInspection State(OpState state, io::Mode mode = 0) {
        return {state, {}, mode, std::nullopt};
    }

    // The reason for an entry of the wrong type, or for an unreadable one.
    static std::string Unexpected(const Entry& entry, bool want_file) {
        switch (entry.type) {
            case Entry::kAbsent:
            case Entry::kParentNotFolder:
                return "is missing";
            case Entry::kFile:
                return "is a file where the patch expects a folder";
            case Entry::kFolder:
                return want_file ? "is a folder where the patch expects a file" : "is a folder";
            case Entry::kSymlink:
                return "is, or lies behind, a symbolic link, which the patch never follows";
            case Entry::kOther:
                return "is not a regular file";
            case Entry::kError:
                break;
        }
        return io::CannotText("be examined", entry.error);
    }

    // Hashes the file at `path` (known to be `size` bytes), remembering the result for
    // later base checks. False with `*error` set when it cannot be read.
    bool HashFile(const std::string& path, uint64_t size, FileContent* content, int* error) {
        if (auto it = hashed_.find(path); it != hashed_.end()) {
            *content = it->second.content;
            return true;
        }
        // The size seen earlier may be stale; map what the open file holds now.
        auto file = root_.OpenReadable(path);
        if (!file) {
            *error = errno;
            return false;
        }
        size = file->size();
        Hash128 hash;
        const HashStatus status = HashOpenFile(
            file->fd.get(), size,
            [this](uint64_t units) {
                spent_ += units;
                return advance_(units);
            },
            &hash, error);
        if (status == HashStatus::kCancelled) {
            cancelled_ = true;
        }
        if (status != HashStatus::kOk) {
            return false;
        }
        *content = {size, hash};
        hashed_.emplace(path, Hashed{*content, file->info.identity});
        return true;
    }

    // Compares the file found with the source and target contents given (either may be
    // null); `*is_source`, `*is_target` tell which it matches.
    std::string CompareFile(const std::string& path, const Entry& entry, const FileContent* source,
                            const FileContent* target, bool* is_source, bool* is_target) {
        *is_source = false;
        *is_target = false;
        const bool size_fits = (source != nullptr && source->size == entry.size) ||
                               (target != nullptr && target->size == entry.size);
        if (!size_fits) {
            return {};
        }
        FileContent found;
        int error = 0;
        if (!HashFile(path, entry.size, &found, &error)) {
            return cancelled_ ? std::string() : io::CannotText("be read", error);
        }
        *is_source = source != nullptr && found == *source;
        *is_target = target != nullptr && found == *target;
        return {};
    }

    std::string CheckBase(const Operation& op) {
        const Entry entry = LookAt(op.base_path);
        if (entry.type != Entry::kFile) {
            return "cannot be made: the file it is made from, " + op.base_path + ", " +
                   Unexpected(entry, true);
        }
        bool is_base = false;
        bool unused = false;
        std::string problem =
            CompareFile(op.base_path, entry, &op.base, nullptr, &is_base, &unused);
        if (cancelled_ || is_base) {
            return {};
        }
        return "cannot be made: the file it is made from, " + op.base_path + ", " +
               (problem.empty() ? std::string("has been changed") : problem);
    }

    OpInspection InspectFile(const Operation& op) {
        const Entry entry = LookAt(op.path);
        const bool expects_file = format::HasSource(op.kind);
        if (entry.type == Entry::kAbsent || entry.type == Entry::kParentNotFolder) {
            const bool parent_made = entry.type == Entry::kAbsent ||
                                     PatchHas(ParentOf(op.path), OperationKind::kMakeFolder);
            if (op.kind == OperationKind::kDeleteFile) {
                return State(OpState::kDone);
            }
            if (op.kind == OperationKind::kAddFile && parent_made) {
                return State(OpState::kNeeded);
            }
            return Mismatch("is missing");
        }
        if (entry.type == Entry::kFolder) {
            // A file and a folder may trade places within one patch.
            if (op.kind == OperationKind::kDeleteFile &&
                PatchHas(op.path, OperationKind::kMakeFolder)) {
                return State(OpState::kDone);
            }
            if (op.kind == OperationKind::kAddFile &&
                PatchHas(op.path, OperationKind::kRemoveFolder)) {
                return State(OpState::kNeeded);
            }
        }
        if (entry.type != Entry::kFile) {
            return Mismatch(Unexpected(entry, true));
        }
        const bool has_target = format::HasTarget(op.kind);
        bool is_source = false;
        bool is_target = false;
        std::string problem =
            CompareFile(op.path, entry, expects_file ? &op.source : nullptr,
                        has_target ? &op.target : nullptr, &is_source, &is_target);
        if (!problem.empty() || cancelled_) {
            return Mismatch(problem);
        }
        if (is_target && IsExecutable(entry.mode) == op.executable) {
            return State(OpState::kDone, entry.mode);
        }
        if (!is_source) {
            return Mismatch(op.kind == OperationKind::kAddFile
                                ? "is in the way: the patch adds a file there"
                                : kChanged);
        }
        OpInspection needed = State(OpState::kNeeded, entry.mode);
        needed.identity = hashed_.at(op.path).identity;
        return needed;
    }

    // The entries of a folder to remove must all go with this patch.
    std::string CheckFolderEmptiedByPatch(const std::string& path) {
        const io::UniqueFd fd = root_.OpenBeneath(path, io::kOpenRead | io::kOpenFolder);
        const auto names = fd.valid() ? io::ListFolder(fd.get()) : std::nullopt;
        if (!names) {
            return io::CannotText("be listed", errno);
        }
        for (const std::string& name : *names) {
            if (!PatchRemoves(path + "/" + name)) {
                return "holds " + name + ", which the patch does not remove";
            }
        }
        return {};
    }

    OpInspection InspectFolder(const Operation& op) {
        const Entry entry = LookAt(op.path);
        if (op.kind == OperationKind::kMakeFolder) {
            if (entry.type == Entry::kFolder) {
                return State(OpState::kDone, entry.mode);
            }
            if (entry.type == Entry::kAbsent ||
                (entry.type == Entry::kParentNotFolder &&
                 PatchHas(ParentOf(op.path), OperationKind::kMakeFolder)) ||
                (entry.type == Entry::kFile && PatchHas(op.path, OperationKind::kDeleteFile))) {
                return State(OpState::kNeeded);
            }
            return Mismatch(Unexpected(entry, false));
        }
        if (entry.type == Entry::kAbsent || entry.type == Entry::kParentNotFolder ||
            (entry.type == Entry::kFile && PatchHas(op.path, OperationKind::kAddFile))) {
            return State(OpState::kDone);
        }
        if (entry.type != Entry::kFolder) {
            return Mismatch(Unexpected(entry, false));
        }
        std::string problem = CheckFolderEmptiedByPatch(op.path);
        return problem.empty() ? State(OpState::kNeeded, entry.mode) : Mismatch(problem);
    }

    // A reference entry is never work: its file is left as it is, and is only read when
    // the group is decoded, which needs it to hold its source.
    OpInspection InspectReference(const Operation& op) {
        if (!group_needed_) {
            return State(OpState::kDone);
        }
        const Entry entry = LookAt(op.path);
        if (entry.type != Entry::kFile) {
            return Mismatch(Unexpected(entry, true) + kReferenceNeeded);
        }
        bool is_source = false;
        bool unused = false;
        std::string problem = CompareFile(op.path, entry, &op.source, nullptr, &is_source, &unused);
        if (cancelled_ || is_source) {
            return State(OpState::kDone, entry.mode);
        }
        return Mismatch((problem.empty() ? std::string("has been changed") : problem) +
                        kReferenceNeeded);
    }

    // Whether each block of `runs` in `mapping` (a file of `size` bytes) hashes to its
    // entry of `hashes`; false also when asked to stop or when a page cannot be read
    // (`*error` is then set).
    bool BlocksMatch(const io::Mapping& mapping, const format::InPlaceMap& map,
                     const std::vector<format::BlockRun>& runs, const std::vector<Hash128>& hashes,
                     uint64_t size, int* error) {
        size_t next = 0;
        for (const format::BlockRun& run : runs) {
            for (uint64_t block = run.first; block < run.first + run.count; ++block) {
                const format::ByteRange range = format::BlockRange(block, map.block_shift, size);
                Hash128 hash;
                const HashStatus status = HashMappingInPieces(
                    mapping, range.offset, range.length,
                    [this](uint64_t units) {
                        spent_ += units;
                        return advance_(units);
                    },
                    &hash);
                if (status == HashStatus::kCancelled) {
                    cancelled_ = true;
                    return false;
                }
                if (mapping.damaged()) {
                    *error = io::kChangedWhileRead;
                    return false;
                }
                if (hash != hashes[next++]) {
                    return false;
                }
            }
        }
        return true;
    }

    // A file rewritten in place is checked by the blocks the patch reads (for its old
    // version) or writes (for its new one), and never read anywhere else.
    OpInspection InspectInPlace(const Operation& op) {
        const Entry entry = LookAt(op.path);
        if (entry.type != Entry::kFile) {
            return Mismatch(Unexpected(entry, true));
        }
        auto file = root_.OpenReadable(op.path);
        std::optional<io::Mapping> mapping =
            file ? io::Mapping::ForReading(file->fd.get(), file->size()) : std::nullopt;
        if (!mapping) {
            return Mismatch(io::CannotText("be read", errno));
        }
        const uint64_t size = file->size();
        const format::InPlaceMap& map = op.in_place;
        int error = 0;
        const bool is_source = size == op.source.size &&
                               BlocksMatch(*mapping, map, map.read, map.read_hashes, size, &error);
        const bool is_target =
            !is_source && error == 0 && !cancelled_ && size == op.target.size &&
            BlocksMatch(*mapping, map, map.written, map.written_hashes, size, &error);
        if (error != 0) {
            return Mismatch(io::CannotText("be read", error));
        }
        if (cancelled_) {
            return Mismatch({});
        }
        const bool executable_kept = IsExecutable(entry.mode) == op.executable;
        if (is_target && executable_kept) {
            return State(OpState::kDone, entry.mode);
        }
        if (!is_source) {
            return Mismatch(kChanged);
        }
        OpInspection needed = State(OpState::kNeeded, entry.mode);
        needed.identity = file->info.identity;
        needed.in_place = file->info.links == 1 && executable_kept;
        return needed;
    }

    OpInspection InspectOne(const Operation& op) {
        if (op.kind == OperationKind::kMakeFolder || op.kind == OperationKind::kRemoveFolder) {
            return InspectFolder(op);
        }
        if (format::IsInPlace(op) && in_place_ == InPlaceChecks::kBlocks) {
            return InspectInPlace(op);
        }
        OpInspection inspection = InspectFile(op);
        if (inspection.state == OpState::kNeeded && op.has_base()) {
            std::string problem = CheckBase(op);
            if (!problem.empty()) {
                return Mismatch(problem);
            }
        }
        return inspection;
    }

    const format::Patch& patch_;
    const io::Root& root_;
    const Tick& advance_;
    InPlaceChecks in_place_;
    std::multimap<std::string, OperationKind> kinds_;
    std::set<std::string> case_twins_;
    std::map<std::string, std::optional<std::set<std::string>>> listings_;
    // A file hashed: its content, and which file it was as it was opened.
    struct Hashed {
        FileContent content;
        io::FileIdentity identity;
    };
    std::map<std::string, Hashed> hashed_;
    uint64_t spent_ = 0;
    bool cancelled_ = false;
    bool group_needed_ = false;
};

}  // namespace

HashStatus HashMappingInPieces(const io::Mapping& mapping, uint64_t offset, uint64_t length,
                               const Tick& advance, Hash128* hash) {
    const auto bytes = mapping.bytes().subspan(offset, length);
    format::Hasher hasher;
    for (size_t at = 0; at < bytes.size(); at += kHashPiece) {
        const auto piece = bytes.subspan(at, std::min(kHashPiece, bytes.size() - at));
        mapping.Populate(offset + at, piece.size(), false);
        hasher.Update(piece);
        if (!advance(piece.size())) {
            return HashStatus::kCancelled;
        }
    }
    *hash = hasher.Digest();
    return HashStatus::kOk;
}

// Read into one buffer rather than mapped: each page a mapping brings into the process
// costs more than copying it, several times more in a virtual machine.
HashStatus HashOpenFile(int fd, uint64_t size, const Tick& advance, Hash128* hash, int* error) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kHashPiece)));
    format::Hasher hasher;
    for (uint64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
        const int64_t got = io::ReadAt(fd, buffer.data(), want, at);
        if (got <= 0) {
            *error = got < 0 ? errno : io::kChangedWhileRead;  // cut short under us
            return HashStatus::kUnreadable;
        }
        hasher.Update({buffer.data(), static_cast<size_t>(got)});
        at += static_cast<uint64_t>(got);
        if (!advance(static_cast<uint64_t>(got))) {
            return HashStatus::kCancelled;
        }
    }
    *hash = hasher.Digest();
    return HashStatus::kOk;
}

uint64_t InspectionUnits(const format::Patch& patch) {
    uint64_t units = 0;
    for (const Operation& op : patch.operations) {
        units += Inspector::OperationUnits(op);
    }
    return units;
}

std::optional<std::vector<OpInspection>> Inspect(const format::Patch& patch, const io::Root& root,
                                                 const Tick& advance, InPlaceChecks in_place) {
    return Inspector(patch, root, advance, in_place).Run();
}

}  // namespace lumvex::apply
