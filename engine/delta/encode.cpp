#include "engine/delta/encode.h"

#include "engine/delta/segmented.h"
#include "engine/delta/zstd_methods.h"
#include "engine/sadelta/sadelta.h"

namespace lumvex::delta {

// One case per method of the table in delta.cpp; the switch has no default, so that the
// compiler names a method whose encoder is missing.
std::optional<std::vector<uint8_t>> Encode(MethodId id, std::span<const uint8_t> old_data,
                                           std::span<const uint8_t> new_data,
                                           const EncodeOptions& options) {
    switch (id) {
        case MethodId::kZstdFull:
            return zstd::EncodeFull(new_data, options.level);
        case MethodId::kZstdPrefix:
            return zstd::EncodePrefix(old_data, new_data, options.level);
        case MethodId::kSuffixArray:
            return sadelta::Encode(old_data, new_data);
        case MethodId::kSegmented:
            return segmented::Encode(old_data, new_data, options, segmented::Limits{});
        case MethodId::kZstdSolid:
            // The group's bases and targets, each concatenated, make one prefix frame.
            return zstd::EncodePrefix(old_data, new_data, options.level);
    }
    return std::nullopt;
}

}  // namespace lumvex::delta
