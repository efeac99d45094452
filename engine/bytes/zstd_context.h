// Owned zstd contexts: every compressor and decompressor the engine (and its test
// builder) makes lives in one of these and is freed with it. Header-only; the user links
// zstd.
#pragma once

#include <zstd.h>

#include <memory>
#include <new>

namespace lumvex::bytes {

struct ZstdContextFree {
    void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
    void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

using ZstdCompressor = std::unique_ptr<ZSTD_CCtx, ZstdContextFree>;
using ZstdDecompressor = std::unique_ptr<ZSTD_DCtx, ZstdContextFree>;

// A new compression context; throws std::bad_alloc when zstd cannot allocate one.
inline ZstdCompressor NewZstdCompressor() {
    ZstdCompressor cctx(ZSTD_createCCtx());
    if (!cctx) {
        throw std::bad_alloc();
    }
    return cctx;
}

// A new decompression context; throws std::bad_alloc when zstd cannot allocate one.
inline ZstdDecompressor NewZstdDecompressor() {
    ZstdDecompressor dctx(ZSTD_createDCtx());
    if (!dctx) {
        throw std::bad_alloc();
    }
    return dctx;
}

}  // namespace lumvex::bytes
