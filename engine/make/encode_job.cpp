#include "engine/make/encode_job.h"

#include <algorithm>
#include <span>
#include <utility>

#include "engine/delta/delta.h"
#include "engine/delta/encode.h"
#include "engine/make/mapped_file.h"
#include "engine/make/method_policy.h"

namespace lumvex::make {

bool Encode(ContentJob& job, int level, std::string* error) {
    auto new_data = MapFile(job.new_file, error);
    if (!new_data) {
        return false;
    }
    std::optional<MappedFile> base;
    if (job.base_file) {
        base = MapFile(*job.base_file, error);
        if (!base) {
            return false;
        }
    }
    const std::span<const uint8_t> base_bytes = base ? base->bytes() : std::span<const uint8_t>();
    // For an exact copy nothing beats a delta.
    const bool exact_copy = job.base_file && job.op.base.hash == job.op.target.hash &&
                            job.op.base.size == job.op.target.size;
    const delta::EncodeOptions options{
        ZstdLevelFor(level, base_bytes.size() + new_data->bytes().size())};
    const delta::Method* best_method = nullptr;
    std::vector<uint8_t> best;
    for (const delta::Method* method : MethodsToTry(base.has_value(), exact_copy)) {
        if (!method->uses_base && best_method != nullptr) {
            break;  // a method with a base took the file
        }
        auto payload = delta::Encode(method->id, base_bytes, new_data->bytes(), options);
        if (!new_data->ReadWhole(error) || (base && !base->ReadWhole(error))) {
            return false;
        }
        if (payload && (best_method == nullptr || payload->size() < best.size())) {
            best = std::move(*payload);
            best_method = method;
        }
    }
    if (best_method == nullptr) {
        *error = job.new_file.string() + ": no delta method can encode this file";
        return false;
    }
    job.op.method = static_cast<uint8_t>(best_method->id);
    if (!best_method->uses_base) {
        job.op.base_path.clear();
        job.op.base = {};
        if (job.op.kind == format::OperationKind::kReplaceByDelta) {
            job.op.kind = format::OperationKind::kReplaceByFull;
        }
    }
    job.op.payload_size = best.size();
    job.payload = std::move(best);
    return true;
}

std::vector<size_t> LargestFirst(const std::vector<ContentJob>& jobs, std::vector<size_t> indices) {
    const auto job_bytes = [&jobs](size_t i) {
        return jobs[i].planned.target.size + jobs[i].planned.base.size;
    };
    std::stable_sort(indices.begin(), indices.end(),
                     [&](size_t a, size_t b) { return job_bytes(a) > job_bytes(b); });
    return indices;
}

}  // namespace lumvex::make
