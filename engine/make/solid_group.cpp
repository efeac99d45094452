#include "engine/make/solid_group.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "engine/delta/encode.h"
#include "engine/format/hash.h"
#include "engine/make/mapped_file.h"
#include "engine/make/memory_budget.h"
#include "engine/make/method_policy.h"
#include "engine/make/reference_choice.h"
#include "text/paths.h"

namespace lumvex::make {
namespace {

// The group is encoded with the suffix-array delta, whose index of the reference needs
// about 9 bytes of heap per reference byte; with the reference and the content held
// whole as well, these limits keep the group's encoding under about 1 GiB.
constexpr uint64_t kLargestMember = uint64_t{64} << 20;     // one job: base plus new file
constexpr uint64_t kLargestReference = uint64_t{96} << 20;  // the members' bases together
constexpr uint64_t kLargestGroup = uint64_t{192} << 20;     // reference plus content
// Up to this size (reference plus content) the group is also tried as a zstd prefix
// frame, at the level ZstdLevelFor gives it (the strong one, at this size), which can
// beat the suffix array on a few small files.
constexpr uint64_t kLargestZstdGroup = uint64_t{4} << 20;
// The level of the zstd frames that stand in for each member encoded alone.
constexpr int kFastZstdLevel = 3;
constexpr uint8_t kSolidMethod = static_cast<uint8_t>(delta::MethodId::kSolid);

uint64_t JobBytes(const ContentJob& job) {
    return job.planned.target.size + job.planned.base.size;
}

// The budget the caps above were made for; a smaller one scales them down.
constexpr uint64_t kCapsBudget = uint64_t{1} << 30;

uint64_t Scaled(uint64_t cap, uint64_t budget) {
    return budget >= kCapsBudget ? cap : cap * budget / kCapsBudget;
}

// Appends the whole file at `path` to `out` after checking that it still holds `content`.
bool AppendFile(const std::filesystem::path& path, const format::FileContent& content,
                std::vector<uint8_t>& out, std::string* error) {
    auto file = MapFile(path, error);
    if (!file) {
        return false;
    }
    const std::span<const uint8_t> bytes = file->bytes();
    const bool same = bytes.size() == content.size && format::HashBytes(bytes) == content.hash;
    if (!file->ReadWhole(error)) {
        return false;
    }
    if (!same) {
        *error = text::Utf8Of(path) + ": changed while the patch was being made";
        return false;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

// A file of the group's reference, and the group entry it belongs to (which places it).
struct Piece {
    const format::Operation* entry;
    std::filesystem::path file;
    format::FileContent content;
};

// Appends the pieces' files to `out`, which has room made for them first.
bool AppendPieces(const std::vector<Piece>& pieces, std::vector<uint8_t>& out, std::string* error) {
    uint64_t size = out.size();
    for (const Piece& piece : pieces) {
        size += piece.content.size;
    }
    out.reserve(size);
    for (const Piece& piece : pieces) {
        if (!AppendFile(piece.file, piece.content, out, error)) {
            return false;
        }
    }
    return true;
}

// A reference entry's bytes in the manifest, at most, before it is compressed: kind,
// flags, path and its length, size, hash, method and payload size.
uint64_t ManifestBytes(const format::Operation& entry) {
    return 2 + 10 + entry.path.size() + 10 + 16 + 1 + 1;
}

// The unchanged files the group takes as reference entries, within the room its members
// leave (ChooseReferences).
bool ReferenceEntries(std::span<const uint8_t> reference, std::span<const uint8_t> targets,
                      const GroupSettings& settings, std::vector<format::Operation>* entries,
                      std::string* error) {
    const uint64_t largest_reference = Scaled(kLargestReference, settings.budget);
    const uint64_t largest_group = Scaled(kLargestGroup, settings.budget);
    const uint64_t used = reference.size() + targets.size();
    const ReferenceLimits limits{
        kLargestMember,
        std::min(largest_reference - std::min<uint64_t>(largest_reference, reference.size()),
                 largest_group - std::min(largest_group, used))};
    std::vector<size_t> chosen;
    if (!ChooseReferences(reference, targets, settings.unchanged, settings.old_root, limits,
                          settings.threads, &chosen, error)) {
        return false;
    }
    for (const size_t i : chosen) {
        format::Operation entry = settings.unchanged[i];
        entry.kind = format::OperationKind::kReference;
        entry.method = kSolidMethod;
        entry.payload_size = 0;
        entries->push_back(std::move(entry));
    }
    return true;
}

// The group's payload: with the suffix-array delta, or a zstd prefix frame when that is
// smaller (tried on small groups only); nullopt when neither method takes the inputs.
std::optional<std::vector<uint8_t>> EncodeGroup(std::span<const uint8_t> reference,
                                                std::span<const uint8_t> targets, int level) {
    const uint64_t total = reference.size() + targets.size();
    delta::EncodeOptions options{ZstdLevelFor(level, total), delta::MethodId::kSuffixArray};
    auto best = delta::Encode(delta::MethodId::kSolid, reference, targets, options);
    if (total <= kLargestZstdGroup) {
        options.solid_inner = delta::MethodId::kZstdPrefix;
        auto zstd = delta::Encode(delta::MethodId::kSolid, reference, targets, options);
        if (zstd && (!best || zstd->size() < best->size())) {
            best = std::move(zstd);
        }
    }
    return best;
}

// What one file costs alone at a fast zstd level: a prefix frame against its base, or the
// file compressed whole when it has none; never more than the file itself.
uint64_t FastPayloadSize(std::span<const uint8_t> base, std::span<const uint8_t> target) {
    const auto id = base.empty() ? delta::MethodId::kZstdFull : delta::MethodId::kZstdPrefix;
    const auto payload = delta::Encode(id, base, target, delta::EncodeOptions{kFastZstdLevel});
    return payload ? std::min<uint64_t>(payload->size(), target.size()) : target.size();
}

// One member's base (empty when it has none) and new file, where they lie in the group's
// reference and content.
struct MemberBytes {
    std::span<const uint8_t> base;
    std::span<const uint8_t> target;
};

// Where each member's base and new file lie in `reference` (laid out as `pieces`) and in
// `targets` (the members' new files in their order).
std::vector<MemberBytes> MemberSpans(const std::vector<ContentJob>& jobs,
                                     const std::vector<size_t>& members,
                                     const std::vector<Piece>& pieces,
                                     std::span<const uint8_t> reference,
                                     std::span<const uint8_t> targets) {
    std::map<const format::Operation*, size_t> base_at;
    size_t at = 0;
    for (const Piece& piece : pieces) {
        base_at[piece.entry] = at;
        at += piece.content.size;
    }
    std::vector<MemberBytes> spans;
    size_t target_at = 0;
    for (const size_t i : members) {
        const ContentJob& job = jobs[i];
        MemberBytes bytes{{}, targets.subspan(target_at, job.planned.target.size)};
        if (job.base_file) {
            bytes.base = reference.subspan(base_at.at(&job.planned), job.planned.base.size);
        }
        target_at += job.planned.target.size;
        spans.push_back(bytes);
    }
    return spans;
}

// Whether the members encoded each alone (FastPayloadSize) cost more than `group_cost`
// bytes. The largest are encoded first, and only until their sum passes it: when the
// group wins, as it mostly does, a few files tell.
bool CostMoreAlone(std::vector<MemberBytes> members, uint64_t group_cost) {
    std::stable_sort(members.begin(), members.end(),
                     [](const MemberBytes& a, const MemberBytes& b) {
                         return a.base.size() + a.target.size() > b.base.size() + b.target.size();
                     });
    uint64_t alone = 0;
    for (const MemberBytes& member : members) {
        alone += FastPayloadSize(member.base, member.target);
        if (alone > group_cost) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<size_t> GroupCandidates(const std::vector<ContentJob>& jobs, uint64_t budget) {
    const uint64_t largest_reference = Scaled(kLargestReference, budget);
    const uint64_t largest_group = Scaled(kLargestGroup, budget);
    std::vector<size_t> order;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (JobBytes(jobs[i]) <= kLargestMember && !jobs[i].in_place) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [&jobs](size_t a, size_t b) {
        return std::tie(jobs[a].planned.path, jobs[a].planned.kind) <
               std::tie(jobs[b].planned.path, jobs[b].planned.kind);
    });
    uint64_t reference = 0;
    uint64_t total = 0;
    size_t taken = 0;
    while (taken < order.size()) {
        const ContentJob& job = jobs[order[taken]];
        if (job.planned.base.size > largest_reference - reference ||
            JobBytes(job) > largest_group - total) {
            break;
        }
        reference += job.planned.base.size;
        total += JobBytes(job);
        ++taken;
    }
    order.resize(taken);
    return order;
}

uint64_t GroupNeed(const std::vector<ContentJob>& jobs, const std::vector<size_t>& members,
                   const GroupSettings& settings) {
    uint64_t targets = 0;
    for (const size_t i : members) {
        targets += jobs[i].planned.target.size;
    }
    const uint64_t reference = Scaled(kLargestReference, settings.budget);
    return reference + targets +
           EncodeEstimate(delta::MethodId::kSuffixArray, reference, targets, settings.level);
}

bool EncodeSolidGroup(std::vector<ContentJob>& jobs, const std::vector<size_t>& members,
                      const GroupSettings& settings, std::vector<format::Operation>* references,
                      bool* kept, std::string* error) {
    const std::filesystem::path& old_root = settings.old_root;
    references->clear();
    *kept = false;
    if (members.empty()) {
        return true;
    }
    std::vector<Piece> pieces;
    std::vector<uint8_t> reference;
    std::vector<uint8_t> targets;
    uint64_t target_bytes = 0;
    for (const size_t i : members) {
        const ContentJob& job = jobs[i];
        if (job.base_file) {
            pieces.push_back({&job.planned, *job.base_file, job.planned.base});
        }
        target_bytes += job.planned.target.size;
    }
    targets.reserve(target_bytes);
    for (const size_t i : members) {
        if (!AppendFile(jobs[i].new_file, jobs[i].planned.target, targets, error)) {
            return false;
        }
    }
    if (!AppendPieces(pieces, reference, error)) {
        return false;
    }
    std::vector<format::Operation> entries;
    if (!ReferenceEntries(reference, targets, settings, &entries, error)) {
        return false;
    }
    if (members.size() < 2 && entries.empty()) {
        return true;  // one file alone is as well off with its own payload
    }
    uint64_t entries_cost = 0;
    if (!entries.empty()) {
        for (const format::Operation& entry : entries) {
            pieces.push_back({&entry, old_root / text::PathFromUtf8(entry.path), entry.source});
            entries_cost += ManifestBytes(entry);
        }
        // The reference follows the manifest's order, members' bases and entries' files
        // together.
        std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
            return std::tie(a.entry->path, a.entry->kind) < std::tie(b.entry->path, b.entry->kind);
        });
        reference.clear();
        if (!AppendPieces(pieces, reference, error)) {
            return false;
        }
    }
    auto payload = EncodeGroup(reference, targets, settings.level);
    if (!payload || !CostMoreAlone(MemberSpans(jobs, members, pieces, reference, targets),
                                   payload->size() + entries_cost)) {
        return true;  // each file is encoded on its own
    }
    for (const size_t i : members) {
        ContentJob& job = jobs[i];
        job.op = job.planned;
        job.op.method = kSolidMethod;
        job.payload = i == members.front() ? std::move(*payload) : std::vector<uint8_t>();
        job.op.payload_size = job.payload.size();
    }
    *references = std::move(entries);
    *kept = true;
    return true;
}

}  // namespace lumvex::make
