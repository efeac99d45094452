#include "engine/delta/delta.h"

#include <array>

#include "engine/delta/segmented.h"
#include "engine/delta/zstd_methods.h"
#include "engine/sadelta/sadelta.h"

namespace lumvex::delta {
namespace {

using Bytes = std::span<const uint8_t>;

// zstd expands a payload by at most its best ratio.
bool ZstdCanMake(Bytes payload, uint64_t, uint64_t out_size) {
    return out_size <= zstd::MaxDecodedSize(payload.size());
}

// A solid group decodes like a prefix delta, with the members' bases as the prefix: its
// targets together are bounded as one frame's content, and together with the bases they
// must fit the prefix method's window.
bool SolidCanMake(Bytes payload, uint64_t reference_size, uint64_t out_size) {
    return out_size <= zstd::MaxDecodedSize(payload.size()) &&
           reference_size <= zstd::kMaxPrefixWindow &&
           out_size <= zstd::kMaxPrefixWindow - reference_size;
}

// One entry per method (its encoder is its case in encode.cpp). A method whose library
// has another signature gets a lambda here that adapts it.
const std::array kMethods = {
    Method{MethodId::kZstdFull, "zstd-full", false, false,
           [](Bytes, Bytes payload, std::span<uint8_t> out, const Tick& tick) {
               return zstd::DecodeFull(payload, out, tick);
           },
           ZstdCanMake},
    Method{MethodId::kZstdPrefix, "zstd-prefix", true, false, zstd::DecodePrefix, ZstdCanMake},
    Method{MethodId::kSuffixArray, "suffix-array", true, false, sadelta::Decode, sadelta::CanMake},
    Method{MethodId::kSegmented, "segmented", true, false, segmented::Decode, segmented::CanMake},
    Method{MethodId::kZstdSolid, "zstd-solid", true, true, zstd::DecodePrefix, SolidCanMake},
};

}  // namespace

std::span<const Method> Methods() {
    return kMethods;
}

const Method* FindMethod(uint8_t id) {
    for (const Method& method : kMethods) {
        if (static_cast<uint8_t>(method.id) == id) {
            return &method;
        }
    }
    return nullptr;
}

bool CanDecodeTo(uint8_t id, std::span<const uint8_t> payload, uint64_t base_size,
                 uint64_t out_size) {
    const Method* method = FindMethod(id);
    return method == nullptr || method->can_make(payload, base_size, out_size);
}

std::string_view MethodName(uint8_t id) {
    const Method* method = FindMethod(id);
    return method != nullptr ? method->name : "unknown";
}

}  // namespace lumvex::delta
