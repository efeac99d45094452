// Encoding a segmented payload: the new file cut into segments, each matched to a stretch
// of the old file through content-defined anchors, then copied or encoded against it.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "engine/delta/anchors.h"
#include "engine/delta/encode.h"
#include "engine/delta/segmented.h"
#include "engine/delta/segmented_table.h"

namespace lumvex::delta::segmented {
namespace {

// Where each anchor string of the old file lies; strings seen more than once (runs of
// one byte, repeated records) say nothing about where content moved and are dropped.
class OldIndex {
  public:
    OldIndex(std::span<const uint8_t> old_data, const AnchorFinder& finder) {
        finder.Scan(old_data, 0, old_data.size(), [this](uint64_t at, uint64_t key) {
            auto [it, fresh] = positions_.emplace(key, at);
            if (!fresh) {
                it->second = kAmbiguous;
            }
        });
    }

    std::optional<uint64_t> Find(uint64_t key) const {
        const auto it = positions_.find(key);
        if (it == positions_.end() || it->second == kAmbiguous) {
            return std::nullopt;
        }
        return it->second;
    }

  private:
    static constexpr uint64_t kAmbiguous = UINT64_MAX;
    std::unordered_map<uint64_t, uint64_t> positions_;
};

// The distance (old minus new position) most anchors of the segment moved by; 0 when
// none is found in the old file.
int64_t CommonShift(std::span<const uint8_t> new_data, uint64_t begin, uint64_t end,
                    const AnchorFinder& finder, const OldIndex& index) {
    std::map<int64_t, int> shifts;
    finder.Scan(new_data, begin, end, [&](uint64_t at, uint64_t key) {
        if (const auto old_at = index.Find(key)) {
            ++shifts[static_cast<int64_t>(*old_at) - static_cast<int64_t>(at)];
        }
    });
    int64_t best = 0;
    int count = 0;
    for (const auto& [shift, seen] : shifts) {
        if (seen > count) {
            best = shift;
            count = seen;
        }
    }
    return best;
}

// The old stretch [begin + shift - slack, end + shift + slack), clipped to the file.
std::pair<uint64_t, uint64_t> Window(uint64_t begin, uint64_t end, int64_t shift, uint64_t old_size,
                                     uint64_t slack) {
    const int64_t from = static_cast<int64_t>(begin) + shift - static_cast<int64_t>(slack);
    const int64_t to = static_cast<int64_t>(end) + shift + static_cast<int64_t>(slack);
    const uint64_t lo = static_cast<uint64_t>(std::clamp<int64_t>(from, 0, old_size));
    const uint64_t hi = static_cast<uint64_t>(std::clamp<int64_t>(to, 0, old_size));
    return {lo, std::max(lo, hi)};
}

// Whether the segment is the old file's bytes at `shift`, unchanged.
bool IsCopy(std::span<const uint8_t> old_data, std::span<const uint8_t> piece, uint64_t begin,
            int64_t shift) {
    const int64_t at = static_cast<int64_t>(begin) + shift;
    return at >= 0 && static_cast<uint64_t>(at) + piece.size() <= old_data.size() &&
           std::memcmp(old_data.data() + at, piece.data(), piece.size()) == 0;
}

// The smallest payload of the other methods for `piece` against `window`.
std::pair<uint8_t, std::vector<uint8_t>> EncodePiece(std::span<const uint8_t> window,
                                                     std::span<const uint8_t> piece,
                                                     const EncodeOptions& options,
                                                     const Limits& limits) {
    std::pair<uint8_t, std::vector<uint8_t>> best{0, {}};
    for (const MethodId id : {MethodId::kSuffixArray, MethodId::kZstdPrefix, MethodId::kZstdFull}) {
        if (id == MethodId::kSuffixArray && !limits.suffix_array) {
            continue;
        }
        const Method* method = FindMethod(static_cast<uint8_t>(id));
        if (best.first != 0 && !method->uses_base) {
            break;  // a method with a base took it
        }
        auto payload = delta::Encode(id, window, piece, options);
        if (payload && (best.first == 0 || payload->size() < best.second.size())) {
            best = {static_cast<uint8_t>(id), std::move(*payload)};
        }
    }
    return best;
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeTo(std::span<const uint8_t> old_data,
                                             std::span<const uint8_t> new_data,
                                             const EncodeOptions& options, const Limits& limits,
                                             const Sink& body) {
    if (old_data.size() + new_data.size() < limits.smallest_input) {
        return std::nullopt;
    }
    const AnchorFinder finder(limits.anchor_bits, limits.min_gap);
    const OldIndex index(old_data, finder);
    std::vector<Segment> segments;
    for (uint64_t begin = 0; begin < new_data.size(); begin += limits.segment) {
        const uint64_t end = std::min<uint64_t>(new_data.size(), begin + limits.segment);
        const auto piece = new_data.subspan(begin, end - begin);
        Segment segment{piece.size(), 0, 0, kCopy, 0};
        const int64_t shift = CommonShift(new_data, begin, end, finder, index);
        const bool in_place = IsCopy(old_data, piece, begin, 0);
        if (in_place || (shift != 0 && IsCopy(old_data, piece, begin, shift))) {
            segment.old_offset = in_place ? begin : begin + shift;
            segment.old_size = piece.size();
        } else {
            const auto [lo, hi] = Window(begin, end, shift, old_data.size(), limits.slack);
            auto [method, payload] =
                EncodePiece(old_data.subspan(lo, hi - lo), piece, options, limits);
            if (method == 0) {
                return std::nullopt;
            }
            segment.method = method;
            const bool based = FindMethod(method)->uses_base;
            segment.old_offset = based ? lo : 0;
            segment.old_size = based ? hi - lo : 0;
            segment.payload_size = payload.size();
            if (!body(payload)) {
                return std::nullopt;
            }
        }
        segments.push_back(segment);
    }
    return WriteTable(segments);
}

std::optional<std::vector<uint8_t>> Encode(std::span<const uint8_t> old_data,
                                           std::span<const uint8_t> new_data,
                                           const EncodeOptions& options, const Limits& limits) {
    std::vector<uint8_t> payloads;
    std::optional<std::vector<uint8_t>> out =
        EncodeTo(old_data, new_data, options, limits, [&payloads](std::span<const uint8_t> piece) {
            payloads.insert(payloads.end(), piece.begin(), piece.end());
            return true;
        });
    if (out) {
        out->insert(out->end(), payloads.begin(), payloads.end());
    }
    return out;
}

}  // namespace lumvex::delta::segmented
