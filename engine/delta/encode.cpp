#include "engine/delta/encode.h"

#include "engine/delta/segmented.h"
#include "engine/delta/zstd_methods.h"
#include "engine/sadelta/sadelta.h"

namespace lumvex::delta {
namespace {

// The inner method's byte, then its payload of the group's targets against its bases.
std::optional<std::vector<uint8_t>> EncodeSolid(std::span<const uint8_t> reference,
                                                std::span<const uint8_t> content,
                                                const EncodeOptions& options) {
    if (options.solid_inner != MethodId::kZstdPrefix &&
        options.solid_inner != MethodId::kSuffixArray) {
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> inner =
        Encode(options.solid_inner, reference, content, options);
    if (!inner) {
        return std::nullopt;
    }
    inner->insert(inner->begin(), static_cast<uint8_t>(options.solid_inner));
    return inner;
}

}  // namespace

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
        case MethodId::kSolid:
        case MethodId::kInPlace:  // the same payload: the written blocks against the read
            return EncodeSolid(old_data, new_data, options);
    }
    return std::nullopt;
}

std::optional<uint64_t> EncodeTo(MethodId id, std::span<const uint8_t> old_data,
                                 std::span<const uint8_t> new_data, const EncodeOptions& options,
                                 const Sink& sink) {
    if (id == MethodId::kZstdFull) {
        return zstd::EncodeFullTo(new_data, options.level, sink);
    }
    if (id == MethodId::kZstdPrefix) {
        return zstd::EncodePrefixTo(old_data, new_data, options.level, sink);
    }
    const std::optional<std::vector<uint8_t>> payload = Encode(id, old_data, new_data, options);
    if (!payload || !sink(*payload)) {
        return std::nullopt;
    }
    return payload->size();
}

}  // namespace lumvex::delta
