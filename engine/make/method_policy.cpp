#include "engine/make/method_policy.h"

#include <algorithm>
#include <optional>

#include "engine/delta/encode.h"
#include "engine/make/memory_budget.h"

namespace lumvex::make {

namespace {

// Strong zstd levels search slowly (a few MiB a second from level 19 on), which costs
// minutes on large files, where the suffix-array method is usually far ahead anyway. So
// the level asked for applies to jobs of up to kStrongLevelBytes (base plus new file);
// larger jobs get at most kMediumLevel, and those above kMediumLevelBytes at most
// kFastLevel.
constexpr uint64_t kStrongLevelBytes = uint64_t{4} << 20;
constexpr uint64_t kMediumLevelBytes = uint64_t{64} << 20;
constexpr int kMediumLevel = 9;
constexpr int kFastLevel = 3;

// Segments are halved down to this size to fit a budget; below it a segment's stretch
// of the base is too short to find content that moved.
constexpr uint64_t kSmallestSegment = uint64_t{1} << 20;
// Where segments use the suffix-array method, each one's stretch of the base (the
// segment and its slack) is sorted anew: long segments sort the base about once, short
// ones several times over. So they start this long, the slack staying the method's own.
constexpr uint64_t kLongestSuffixArraySegment = uint64_t{512} << 20;

// The segmented method's limits for `job`, the segment halved (from the method's own, or
// kLongestSuffixArraySegment) until its estimate fits the budget, the slack no longer
// than the segment, with segments using the suffix-array method
// when `suffix_array`; nullopt when even the smallest segments do not fit.
std::optional<delta::segmented::Limits> FitSegmented(const JobShape& job, int level,
                                                     const MemoryLimits& memory,
                                                     bool suffix_array) {
    delta::segmented::Limits limits;
    limits.suffix_array = suffix_array;
    if (suffix_array) {
        limits.segment = kLongestSuffixArraySegment;
    }
    for (; limits.segment >= kSmallestSegment; limits.segment /= 2) {
        limits.slack = std::min(limits.slack, limits.segment);
        if (SegmentedEstimate(limits, job.base_size, job.new_size, level) <= memory.budget) {
            return limits;
        }
    }
    return std::nullopt;
}

// The segmented method's way for `job`, or nullopt when it does not fit the budget.
// `whole_suffix_array_left_out`: the suffix-array method was left out for want of memory.
std::optional<EncodeChoice> SegmentedChoice(const delta::Method& method, const JobShape& job,
                                            int level, const MemoryLimits& memory,
                                            bool whole_suffix_array_left_out) {
    if (!whole_suffix_array_left_out &&
        job.base_size + job.new_size < delta::segmented::Limits{}.smallest_input) {
        return std::nullopt;  // the method declines it
    }
    const bool fits_suffix_array =
        job.base_size <= delta::kSuffixArrayMaxInput && job.new_size <= delta::kSuffixArrayMaxInput;
    std::optional<delta::segmented::Limits> limits;
    if (whole_suffix_array_left_out && fits_suffix_array) {
        limits = FitSegmented(job, level, memory, true);
    }
    if (!limits) {
        limits = FitSegmented(job, level, memory, false);
    }
    if (!limits) {
        return std::nullopt;
    }
    if (whole_suffix_array_left_out) {
        limits->smallest_input = 0;
    }
    return EncodeChoice{&method, *limits,
                        SegmentedEstimate(*limits, job.base_size, job.new_size, level)};
}

// Whether a method encodes one whole file from its whole base: not the solid method
// (many files) nor the in-place one (the blocks of a map).
bool TakesWholeFile(const delta::Method& method) {
    return !method.grouped && method.id != delta::MethodId::kInPlace;
}

// The way that needs the least heap, for a file that no way fits the budget.
EncodeChoice LeastNeeding(const JobShape& job, int level) {
    delta::segmented::Limits smallest;
    smallest.segment = kSmallestSegment;
    smallest.slack = kSmallestSegment;
    smallest.smallest_input = 0;
    std::vector<EncodeChoice> all;
    for (const delta::Method& method : delta::Methods()) {
        if (!TakesWholeFile(method) || (method.uses_base && !job.has_base) ||
            (!method.uses_base && job.exact_copy)) {
            continue;
        }
        if (method.id == delta::MethodId::kSegmented) {
            all.push_back({&method, smallest,
                           SegmentedEstimate(smallest, job.base_size, job.new_size, level)});
        } else {
            all.push_back(
                {&method, {}, EncodeEstimate(method.id, job.base_size, job.new_size, level)});
        }
    }
    return *std::min_element(
        all.begin(), all.end(),
        [](const EncodeChoice& a, const EncodeChoice& b) { return a.estimate < b.estimate; });
}

}  // namespace

int ZstdLevelFor(int asked, uint64_t job_bytes) {
    if (job_bytes <= kStrongLevelBytes) {
        return asked;
    }
    return std::min(asked, job_bytes <= kMediumLevelBytes ? kMediumLevel : kFastLevel);
}

// With the same level, a prefix delta is never meaningfully larger than the content
// compressed alone, so the methods without a base come last.
std::vector<EncodeChoice> ChoicesFor(const JobShape& job, int level, const MemoryLimits& memory) {
    std::vector<EncodeChoice> based;
    std::vector<EncodeChoice> standalone;
    bool suffix_array_left_out = false;
    for (const delta::Method& method : delta::Methods()) {
        if (!TakesWholeFile(method)) {
            continue;
        }
        if (method.uses_base ? !job.has_base : job.exact_copy) {
            continue;
        }
        std::vector<EncodeChoice>& list = method.uses_base ? based : standalone;
        if (method.id == delta::MethodId::kSegmented) {
            // Methods() is in id order, so the suffix-array method has been looked at.
            if (auto choice = SegmentedChoice(method, job, level, memory, suffix_array_left_out)) {
                list.push_back(*choice);
            }
            continue;
        }
        const uint64_t estimate = EncodeEstimate(method.id, job.base_size, job.new_size, level);
        if (estimate <= memory.budget) {
            list.push_back({&method, {}, estimate});
        } else if (method.id == delta::MethodId::kSuffixArray) {
            suffix_array_left_out = true;
        }
    }
    based.insert(based.end(), standalone.begin(), standalone.end());
    if (based.empty()) {
        based.push_back(LeastNeeding(job, level));
    }
    return based;
}

InPlaceChoice InPlaceChoiceFor(uint64_t reference_size, uint64_t content_size, int asked_level,
                               const MemoryLimits& limits) {
    InPlaceChoice choice;
    choice.level = ZstdLevelFor(asked_level, reference_size + content_size);
    choice.suffix_array =
        reference_size <= delta::kSuffixArrayMaxInput &&
        content_size <= delta::kSuffixArrayMaxInput &&
        InPlaceEstimate(reference_size, content_size, choice.level, true) <= limits.budget;
    choice.estimate =
        InPlaceEstimate(reference_size, content_size, choice.level, choice.suffix_array);
    return choice;
}

uint64_t PeakEstimate(const std::vector<EncodeChoice>& choices) {
    uint64_t peak = 0;
    for (const EncodeChoice& choice : choices) {
        peak = std::max(peak, choice.estimate);
    }
    return peak;
}

}  // namespace lumvex::make
