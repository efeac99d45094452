// Encoding: index the old file, find the seeds in it, choose the covers from them (twice,
// when the stored bytes cost clearly other than the cost model says), and write the
// payload.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "engine/sadelta/cost_model.h"
#include "engine/sadelta/cover_finder.h"
#include "engine/sadelta/payload_format.h"
#include "engine/sadelta/payload_writer.h"
#include "engine/sadelta/sadelta.h"
#include "engine/sadelta/suffix_index.h"

namespace lumvex::sadelta {

namespace {

// What a stored byte cost in `assembled`, in the cost model's sixteenths of a bit, kept
// within [kLeastLiteralCost, kMostLiteralCost]; nullopt when too few bytes were stored to
// tell.
constexpr uint64_t kFewestStoredToMeasure = 4096;
constexpr int64_t kLeastLiteralCost = 8;
constexpr int64_t kMostLiteralCost = 128;

std::optional<int64_t> MeasuredLiteralCost(const Assembled& assembled) {
    if (assembled.stored_raw < kFewestStoredToMeasure) {
        return std::nullopt;
    }
    const auto cost = static_cast<int64_t>(assembled.stored_packed * 8 * 16 / assembled.stored_raw);
    return std::clamp(cost, kLeastLiteralCost, kMostLiteralCost);
}

}  // namespace

std::optional<std::vector<uint8_t>> Encode(std::span<const uint8_t> old_data,
                                           std::span<const uint8_t> new_data) {
    if (old_data.size() > kMaxInputSize || new_data.size() > kMaxInputSize) {
        return std::nullopt;
    }
    if (old_data.empty() || new_data.empty()) {
        return Assemble({}, old_data, new_data).payload;
    }
    // The seeds do not depend on the cost model: both choices of covers start from them.
    const std::vector<SeededPart> parts = [&] {
        const SuffixIndex index(old_data);
        return FindSeededParts(index, old_data, new_data);
    }();
    CostModel model;
    Assembled first = Assemble(FindCovers(parts, old_data, new_data, model), old_data, new_data);
    // The model's cost of a stored byte suits machine code; text compresses far better, and
    // there covers pay only when long. When the stored bytes cost clearly more or less
    // than the model said, the covers are chosen again with what they did cost, and the
    // smaller payload is kept.
    const std::optional<int64_t> literal = MeasuredLiteralCost(first);
    if (!literal || std::abs(*literal - model.literal) * 4 <= model.literal) {
        return std::move(first.payload);
    }
    model.literal = *literal;
    Assembled second = Assemble(FindCovers(parts, old_data, new_data, model), old_data, new_data);
    return std::move(second.payload.size() < first.payload.size() ? second : first).payload;
}

}  // namespace lumvex::sadelta
