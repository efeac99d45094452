#include "engine/make/solid_group.h"

#include <algorithm>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "engine/delta/encode.h"
#include "engine/format/hash.h"
#include "engine/make/mapped_file.h"
#include "engine/make/method_policy.h"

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

uint64_t JobBytes(const ContentJob& job) {
    return job.planned.target.size + job.planned.base.size;
}

// The budget the caps above were made for; a smaller one scales them down.
constexpr uint64_t kCapsBudget = uint64_t{1} << 30;

uint64_t Scaled(uint64_t cap, uint64_t budget) {
    return budget >= kCapsBudget ? cap : cap * budget / kCapsBudget;
}

// The candidates' indices, in manifest order.
std::vector<size_t> Candidates(const std::vector<ContentJob>& jobs, uint64_t budget) {
    const uint64_t largest_reference = Scaled(kLargestReference, budget);
    const uint64_t largest_group = Scaled(kLargestGroup, budget);
    std::vector<size_t> order;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (JobBytes(jobs[i]) <= kLargestMember &&
            jobs[i].op.method != static_cast<uint8_t>(delta::MethodId::kSegmented)) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [&jobs](size_t a, size_t b) {
        return std::tie(jobs[a].op.path, jobs[a].op.kind) <
               std::tie(jobs[b].op.path, jobs[b].op.kind);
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
        *error = path.string() + ": changed while the patch was being made";
        return false;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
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

}  // namespace

bool TrySolidGroup(std::vector<ContentJob>& jobs, int level, uint64_t budget, std::string* error) {
    const std::vector<size_t> members = Candidates(jobs, budget);
    if (members.size() < 2) {
        return true;
    }
    std::vector<uint8_t> reference;
    std::vector<uint8_t> targets;
    uint64_t own_payloads = 0;
    for (const size_t i : members) {
        const ContentJob& job = jobs[i];
        if ((job.base_file && !AppendFile(*job.base_file, job.planned.base, reference, error)) ||
            !AppendFile(job.new_file, job.planned.target, targets, error)) {
            return false;
        }
        own_payloads += job.payload.size();
    }
    auto payload = EncodeGroup(reference, targets, level);
    if (!payload || payload->size() >= own_payloads) {
        return true;  // each file keeps its own payload
    }
    for (const size_t i : members) {
        ContentJob& job = jobs[i];
        job.op = job.planned;
        job.op.method = static_cast<uint8_t>(delta::MethodId::kSolid);
        job.payload = i == members.front() ? std::move(*payload) : std::vector<uint8_t>();
        job.op.payload_size = job.payload.size();
    }
    return true;
}

}  // namespace lumvex::make
