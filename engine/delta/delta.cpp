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

// A solid group's payload (and an in-place file's): one byte naming the method
// (zstd-prefix or suffix-array) that makes the content from its reference, then that
// method's own payload.
// The inner method, or null when the first byte names neither (or there is none).
const Method* SolidInner(Bytes payload) {
    if (payload.empty() || (payload[0] != static_cast<uint8_t>(MethodId::kZstdPrefix) &&
                            payload[0] != static_cast<uint8_t>(MethodId::kSuffixArray))) {
        return nullptr;
    }
    return FindMethod(payload[0]);
}

// The inner method's own bound, plus the inputs it takes: a prefix frame's window holds
// reference and content together; the suffix array takes each side below 2 GiB.
bool SolidCanMake(Bytes payload, uint64_t reference_size, uint64_t out_size) {
    const Method* inner = SolidInner(payload);
    if (inner == nullptr) {
        return false;
    }
    const bool inputs_fit =
        inner->id == MethodId::kZstdPrefix
            ? reference_size <= zstd::kMaxPrefixWindow &&
                  out_size <= zstd::kMaxPrefixWindow - reference_size
            : reference_size <= sadelta::kMaxInputSize && out_size <= sadelta::kMaxInputSize;
    return inputs_fit && inner->can_make(payload.subspan(1), reference_size, out_size);
}

DecodeStatus SolidDecode(Bytes reference, Bytes payload, std::span<uint8_t> out, const Tick& tick) {
    const Method* inner = SolidInner(payload);
    return inner != nullptr ? inner->decode(reference, payload.subspan(1), out, tick)
                            : DecodeStatus::kCorrupt;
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
    Method{MethodId::kSolid, "solid", true, true, SolidDecode, SolidCanMake},
    Method{MethodId::kInPlace, "in-place", true, false, SolidDecode, SolidCanMake},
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

PiecesDecoder SolidPiecesDecoder(Bytes payload) {
    const Method* inner = SolidInner(payload);
    if (inner == nullptr || inner->id != MethodId::kSuffixArray) {
        return nullptr;
    }
    return [](const bytes::ReadPieces& reference, Bytes solid_payload,
              const bytes::WritePieces& content, const Tick& tick) {
        return sadelta::DecodeInPieces(reference, solid_payload.subspan(1), content, tick);
    };
}

std::string_view MethodName(uint8_t id) {
    const Method* method = FindMethod(id);
    return method != nullptr ? method->name : "unknown";
}

}  // namespace lumvex::delta
