#include "engine/delta/zstd_methods.h"

// The magic-less format, the stable output buffer and the window limits are set through
// the stable parameter functions; only their names live in zstd's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>

#include "engine/bytes/zstd_context.h"

namespace lumvex::delta::zstd {
namespace {

// A few bytes of input can stand for a long run of output (a match into the prefix, a
// run of one byte), so the decoder is fed exactly the piece it asks for next (the frame
// header, a block header, one block): each call then writes at most one block (128 KiB),
// and ticks come often.
constexpr size_t kFirstInputPiece = 1;

constexpr uint64_t kTickEvery = 256 << 10;

bool Ok(size_t result) {
    return !ZSTD_isError(result);
}

bytes::ZstdDecompressor MakeDecompressor() {
    bytes::ZstdDecompressor dctx = bytes::NewZstdDecompressor();
    ZSTD_DCtx* d = dctx.get();
    // Output goes straight into the caller's buffer (stable output), so the decoder
    // keeps no window of its own however large the window is.
    const bool ok = Ok(ZSTD_DCtx_setParameter(d, ZSTD_d_format, ZSTD_f_zstd1_magicless)) &&
                    Ok(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog)) &&
                    Ok(ZSTD_DCtx_setParameter(d, ZSTD_d_stableOutBuffer, 1));
    return ok ? std::move(dctx) : bytes::ZstdDecompressor();
}

DecodeStatus Decompress(ZSTD_DCtx* dctx, std::span<const uint8_t> payload, std::span<uint8_t> out,
                        const Tick& tick) {
    uint8_t empty_output;
    ZSTD_outBuffer o{out.empty() ? &empty_output : out.data(), out.size(), 0};
    size_t consumed = 0;
    size_t next_piece = kFirstInputPiece;
    uint64_t next_tick = kTickEvery;
    while (true) {
        ZSTD_inBuffer in{payload.data() + consumed,
                         std::min(std::max<size_t>(next_piece, 1), payload.size() - consumed), 0};
        const size_t output_before = o.pos;
        const size_t result = ZSTD_decompressStream(dctx, &o, &in);
        consumed += in.pos;
        if (ZSTD_isError(result)) {
            return DecodeStatus::kCorrupt;
        }
        next_piece = result;  // the decoder's hint: what it needs next
        if (result == 0) {
            // The frame is complete: it must fill the output exactly and use all input.
            return o.pos == o.size && consumed == payload.size() ? DecodeStatus::kOk
                                                                 : DecodeStatus::kCorrupt;
        }
        if (in.pos == 0 && o.pos == output_before) {
            return DecodeStatus::kCorrupt;  // truncated, or more output than expected
        }
        if (o.pos + consumed >= next_tick) {
            next_tick = o.pos + consumed + kTickEvery;
            if (!tick(o.pos)) {
                return DecodeStatus::kCancelled;
            }
        }
    }
}

// The fewest payload bytes a block that writes anything takes.
constexpr uint64_t kSmallestBlock = 4;

}  // namespace

uint64_t MaxDecodedSize(uint64_t payload_size) {
    constexpr uint64_t kExpansion = ZSTD_BLOCKSIZE_MAX / kSmallestBlock;
    return payload_size > UINT64_MAX / kExpansion ? UINT64_MAX : payload_size * kExpansion;
}

DecodeStatus DecodeFull(std::span<const uint8_t> payload, std::span<uint8_t> out,
                        const Tick& tick) {
    bytes::ZstdDecompressor dctx = MakeDecompressor();
    if (!dctx) {
        return DecodeStatus::kCorrupt;
    }
    return Decompress(dctx.get(), payload, out, tick);
}

DecodeStatus DecodePrefix(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                          std::span<uint8_t> out, const Tick& tick) {
    bytes::ZstdDecompressor dctx = MakeDecompressor();
    if (!dctx || !Ok(ZSTD_DCtx_refPrefix(dctx.get(), old_data.data(), old_data.size()))) {
        return DecodeStatus::kCorrupt;
    }
    return Decompress(dctx.get(), payload, out, tick);
}

}  // namespace lumvex::delta::zstd
