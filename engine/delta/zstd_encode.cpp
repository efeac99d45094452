#include "engine/delta/zstd_methods.h"

// The magic-less format, the stable output buffer and the window limits are set through
// the stable parameter functions; only their names live in zstd's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <bit>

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

std::optional<std::vector<uint8_t>> Compress(ZSTD_CCtx* cctx, std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    const size_t step = ZSTD_CStreamOutSize();
    while (true) {
        const size_t used = out.size();
        out.resize(used + step);
        ZSTD_outBuffer o{out.data() + used, step, 0};
        const size_t remaining = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
        out.resize(used + o.pos);
        if (ZSTD_isError(remaining)) {
            return std::nullopt;
        }
        if (remaining == 0) {
            return out;
        }
    }
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeFull(std::span<const uint8_t> new_data, int level) {
    bytes::ZstdCompressor cctx = MakeCompressor(level, new_data.size());
    if (!cctx) {
        return std::nullopt;
    }
    return Compress(cctx.get(), new_data);
}

std::optional<std::vector<uint8_t>> EncodePrefix(std::span<const uint8_t> old_data,
                                                 std::span<const uint8_t> new_data, int level) {
    const uint64_t span = uint64_t{old_data.size()} + new_data.size();
    if (span > kMaxPrefixWindow) {
        return std::nullopt;
    }
    bytes::ZstdCompressor cctx = MakeCompressor(level, new_data.size());
    if (!cctx) {
        return std::nullopt;
    }
    // The window must reach from the start of the prefix to the end of the new content.
    const int window_log = std::clamp(static_cast<int>(std::bit_width(span - (span > 0))),
                                      ZSTD_WINDOWLOG_MIN, kMaxWindowLog);
    ZSTD_CCtx* c = cctx.get();
    if (!Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log)) ||
        !Ok(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
        !Ok(ZSTD_CCtx_refPrefix(c, old_data.data(), old_data.size()))) {
        return std::nullopt;
    }
    return Compress(c, new_data);
}

}  // namespace lumvex::delta::zstd
