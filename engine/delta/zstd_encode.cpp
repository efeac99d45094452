#include "engine/delta/zstd_methods.h"

// The magic-less format, the stable output buffer and the window limits are set through
// the stable parameter functions; only their names live in zstd's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <vector>

#include "engine/bytes/zstd_context.h"

namespace lumvex::delta::zstd {
namespace {

bool Ok(size_t result) {
    return !ZSTD_isError(result);
}

bytes::ZstdCompressor MakeCompressor(int level, uint64_t new_size) {
    bytes::ZstdCompressor cctx = bytes::NewZstdCompressor();
    ZSTD_CCtx* c = cctx.get();
    const bool ok = Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_format, ZSTD_f_zstd1_magicless)) &&
                    Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) &&
                    Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) &&
                    Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0)) &&
                    Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0)) &&
                    Ok(ZSTD_CCtx_setPledgedSrcSize(c, new_size));
    return ok ? std::move(cctx) : bytes::ZstdCompressor();
}

// Compresses `data` to the end of the frame, handing the output to `sink` one buffer at
// a time; the frame's size.
std::optional<uint64_t> CompressTo(ZSTD_CCtx* cctx, std::span<const uint8_t> data,
                                   const Sink& sink) {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::vector<uint8_t> buffer(ZSTD_CStreamOutSize());
    uint64_t size = 0;
    while (true) {
        ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
        const size_t remaining = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
        if (ZSTD_isError(remaining) || (o.pos > 0 && !sink(std::span(buffer.data(), o.pos)))) {
            return std::nullopt;
        }
        size += o.pos;
        if (remaining == 0) {
            return size;
        }
    }
}

// A context for the prefix method: `old_data` as the raw prefix of a window that reaches
// from its start to the end of the new content.
bytes::ZstdCompressor MakePrefixCompressor(std::span<const uint8_t> old_data, uint64_t new_size,
                                           int level) {
    const uint64_t span = uint64_t{old_data.size()} + new_size;
    bytes::ZstdCompressor cctx = MakeCompressor(level, new_size);
    if (span > kMaxPrefixWindow || !cctx) {
        return bytes::ZstdCompressor();
    }
    const int window_log = std::clamp(static_cast<int>(std::bit_width(span - (span > 0))),
                                      ZSTD_WINDOWLOG_MIN, kMaxWindowLog);
    ZSTD_CCtx* c = cctx.get();
    if (!Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log)) ||
        !Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
        !Ok(ZSTD_CCtx_refPrefix(c, old_data.data(), old_data.size()))) {
        return bytes::ZstdCompressor();
    }
    return cctx;
}

// The frame gathered in one vector.
std::optional<std::vector<uint8_t>> Gathered(
    const std::function<std::optional<uint64_t>(const Sink&)>& encode) {
    std::vector<uint8_t> out;
    if (!encode([&out](std::span<const uint8_t> piece) {
            out.insert(out.end(), piece.begin(), piece.end());
            return true;
        })) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<uint64_t> EncodeFullTo(std::span<const uint8_t> new_data, int level,
                                     const Sink& sink) {
    bytes::ZstdCompressor cctx = MakeCompressor(level, new_data.size());
    if (!cctx) {
        return std::nullopt;
    }
    return CompressTo(cctx.get(), new_data, sink);
}

std::optional<uint64_t> EncodePrefixTo(std::span<const uint8_t> old_data,
                                       std::span<const uint8_t> new_data, int level,
                                       const Sink& sink) {
    bytes::ZstdCompressor cctx = MakePrefixCompressor(old_data, new_data.size(), level);
    if (!cctx) {
        return std::nullopt;
    }
    return CompressTo(cctx.get(), new_data, sink);
}

std::optional<std::vector<uint8_t>> EncodeFull(std::span<const uint8_t> new_data, int level) {
    return Gathered([&](const Sink& sink) { return EncodeFullTo(new_data, level, sink); });
}

std::optional<std::vector<uint8_t>> EncodePrefix(std::span<const uint8_t> old_data,
                                                 std::span<const uint8_t> new_data, int level) {
    return Gathered(
        [&](const Sink& sink) { return EncodePrefixTo(old_data, new_data, level, sink); });
}

}  // namespace lumvex::delta::zstd
