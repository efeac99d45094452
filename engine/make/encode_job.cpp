/*
 * Turns a planned job into payload bytes by running candidate delta methods over memory-mapped
 * files and keeping the smallest result. A job with an in-place map is handed over whole to the
 * in-place code; otherwise the job's shape gives a compression level, and shape and level give the
 * choices to try. Estimating and encoding derive these the same way, so a need computed before
 * encoding covers the choices Encode will run. The job's operation is rewritten only after a
 * winner is known.
 */
#include "engine/make/encode_job.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

#include "engine/delta/delta.h"
#include "engine/delta/encode.h"
#include "engine/delta/segmented.h"
#include "engine/make/in_place_job.h"
#include "engine/make/mapped_file.h"
#include "engine/make/method_policy.h"
#include "io/io.h"
#include "text/paths.h"

namespace lumvex::make {

namespace {

// Sizes come from `planned`, not `op`, because Encode clears `op.base` when the winner uses no
// base.
JobShape ShapeOf(const ContentJob& job) {
    // For an exact copy nothing beats a delta.
    const bool exact_copy = job.base_file && job.op.base.hash == job.op.target.hash &&
                            job.op.base.size == job.op.target.size;
    return {job.planned.base.size, job.planned.target.size, job.base_file.has_value(), exact_copy};
}

// The level depends on base and new file together: a 3 MiB base with a 1 MiB new file is looked up
// as 4 MiB.
int LevelOf(const JobShape& shape, int level) {
    return ZstdLevelFor(level, shape.base_size + shape.new_size);
}

// The payload `choice` makes, whole in memory, or from a new file larger than
// `memory.spill_above` streamed to a spill file; nullopt in `*out` when the method
// declines the inputs. False with `*error` when the spill file cannot be written.
bool EncodeWith(const EncodeChoice& choice, std::span<const uint8_t> base,
                std::span<const uint8_t> target, const delta::EncodeOptions& options,
                const MemoryLimits& memory, std::optional<Payload>* out, std::string* error) {
    const bool segmented = choice.method->id == delta::MethodId::kSegmented;
    // A target of exactly `spill_above` bytes still stays in memory.
    if (target.size() <= memory.spill_above) {
        auto bytes = segmented ? delta::segmented::Encode(base, target, options, choice.limits)
                               : delta::Encode(choice.method->id, base, target, options);
        if (bytes) {
            *out = Payload(std::move(*bytes), std::nullopt);
        }
        // Declining is not a failure: `*out` is left empty and the caller goes on to the next
        // choice.
        return true;
    }
    std::optional<SpillFile> file = SpillFile::Create(memory.spill_folder, error);
    if (!file) {
        return false;
    }
    bool written = true;
    const delta::Sink sink = [&](std::span<const uint8_t> piece) {
        written = file->Append(piece);
        return written;
    };
    // Engaged means the method accepted the inputs. The segmented encoder returns bytes of its own
    // beside those it streams; the others stream everything, so their head is present but empty.
    std::optional<std::vector<uint8_t>> head;
    if (segmented) {
        head = delta::segmented::EncodeTo(base, target, options, choice.limits, sink);
    } else if (delta::EncodeTo(choice.method->id, base, target, options, sink)) {
        head.emplace();
    }
    // Tested before `head`, so that a failed write is reported as an error and not mistaken for a
    // method that declined.
    if (!written) {
        *error = io::CannotText(text::Utf8Of(memory.spill_folder), "hold a temporary file", errno);
        return false;
    }
    if (head) {
        *out = Payload(std::move(*head), std::move(file));
    }
    return true;
}

}  // namespace

uint64_t EncodeNeed(const ContentJob& job, int level, const MemoryLimits& memory) {
    if (job.in_place) {
        return InPlaceNeed(job, level, memory);
    }
    const JobShape shape = ShapeOf(job);
    return PeakEstimate(ChoicesFor(shape, LevelOf(shape, level), memory));
}

bool Encode(ContentJob& job, int level, const MemoryLimits& memory, std::string* error) {
    if (job.in_place) {
        return EncodeInPlaceJob(job, level, memory, error);
    }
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
    const JobShape shape = ShapeOf(job);
    const delta::EncodeOptions options{LevelOf(shape, level)};
    const delta::Method* best_method = nullptr;
    std::optional<Payload> best;
    // Once any choice has won, reaching a method without a base ends the loop, so such methods
    // never compete with an earlier winner and the order of the choices matters.
    for (const EncodeChoice& choice : ChoicesFor(shape, options.level, memory)) {
        if (!choice.method->uses_base && best_method != nullptr) {
            break;  // a method with a base took the file
        }
        std::optional<Payload> payload;
        if (!EncodeWith(choice, base_bytes, new_data->bytes(), options, memory, &payload, error) ||
            !new_data->ReadWhole(error) || (base && !base->ReadWhole(error))) {
            return false;
        }
        // Strictly smaller wins, so on a tie the earlier choice stays: after 900 bytes, another
        // 900 is dropped and 899 replaces it.
        if (payload && (best_method == nullptr || payload->size() < best->size())) {
            best = std::move(payload);
            best_method = choice.method;
        }
    }
    if (best_method == nullptr) {
        *error = text::Utf8Of(job.new_file) + ": no delta method can encode this file";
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
    // The size is taken before the move below empties `best`.
    job.op.payload_size = best->size();
    job.payload = std::move(*best);
    return true;
}

std::vector<size_t> LargestFirst(const std::vector<ContentJob>& jobs, std::vector<size_t> indices) {
    const auto job_bytes = [&jobs](size_t i) {
        return jobs[i].planned.target.size + jobs[i].planned.base.size;
    };
    // The comparison must be strict for the sort to be valid; stability keeps ties in order, so
    // totals 5, 9, 5 for indices 0, 1, 2 give 1, 0, 2.
    std::stable_sort(indices.begin(), indices.end(),
                     [&](size_t a, size_t b) { return job_bytes(a) > job_bytes(b); });
    return indices;
}

}  // namespace lumvex::make
