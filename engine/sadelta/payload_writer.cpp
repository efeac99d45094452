// Laying the streams out and compressing them.
#include "engine/sadelta/payload_writer.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <new>
#include <thread>

#include "engine/bytes/bytes.h"
#include "engine/bytes/zstd_context.h"
#include "engine/sadelta/payload_format.h"

namespace lumvex::sadelta {

namespace {

constexpr int kCompressionLevel = 19;

using Streams = std::array<std::vector<uint8_t>, kStreamCount>;

// The little-endian number in bytes[0, width).
uint32_t ReadNumber(const uint8_t* bytes, int width) {
    return static_cast<uint32_t>(bytes::LoadLittleEndian(bytes, width));
}

// new minus old over `width` bytes, as the signed number closest to zero.
int64_t FixupDifference(const uint8_t* old_bytes, const uint8_t* new_bytes, int width) {
    // Shifting the number's top byte up to bit 63 and arithmetically back sign-extends it, so the
    // difference wraps at the fix-up's width. With width 1, old 0xFF and new 0x01 give 2 rather
    // than -254.
    const int unused_bits = 64 - 8 * width;
    const uint64_t difference =
        uint64_t{ReadNumber(new_bytes, width)} - uint64_t{ReadNumber(old_bytes, width)};
    return static_cast<int64_t>(difference << unused_bits) >> unused_bits;
}

Streams LayOut(const std::vector<Cover>& covers, std::span<const uint8_t> old_data,
               std::span<const uint8_t> new_data) {
    Streams s;
    DiagonalHistory diagonals;
    int64_t new_pos = 0;
    uint64_t unchanged = 0;  // covered bytes since the last fix-up
    for (const Cover& c : covers) {
        // Counted from the end of the previous cover. Covers out of order or overlapping would
        // make this negative, and the cast would turn it into a huge number.
        PutVarint(s[kLiteralLengths], static_cast<uint64_t>(c.new_pos - new_pos));
        PutVarint(s[kCoverLengths], static_cast<uint64_t>(c.length));
        const int64_t diagonal = c.old_pos - c.new_pos;
        // Coded against the diagonals of earlier covers and recorded only afterwards, since a
        // reader knows no more than those when it meets the code.
        PutVarint(s[kDiagonals], diagonals.Code(diagonal));
        diagonals.Record(diagonal);
        s[kStoredBytes].insert(s[kStoredBytes].end(), new_data.begin() + new_pos,
                               new_data.begin() + c.new_pos);
        const uint8_t* old_bytes = old_data.data() + c.old_pos;
        const uint8_t* new_bytes = new_data.data() + c.new_pos;
        for (int64_t i = 0; i < c.length;) {
            if (old_bytes[i] == new_bytes[i]) {
                // The count runs on from one cover to the next: ten equal bytes ending one cover
                // and two starting the next give a gap of 12.
                ++unchanged;
                ++i;
                continue;
            }
            // Clipped at the cover's end, so a fix-up does not reach into the stored bytes or the
            // cover that follows.
            const int width = static_cast<int>(std::min<int64_t>(kFixupWidth, c.length - i));
            PutVarint(s[kDifferenceGaps], unchanged);
            PutVarint(s[kDifferences],
                      ZigZag(FixupDifference(old_bytes + i, new_bytes + i, width)));
            unchanged = 0;
            i += width;
        }
        new_pos = c.new_pos + c.length;
    }
    // The tail after the last cover gets no literal length, as its size follows from the new size
    // in the header. Without covers the whole new file lands here.
    s[kStoredBytes].insert(s[kStoredBytes].end(), new_data.begin() + new_pos, new_data.end());
    return s;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& raw) {
    // An empty stream packs to zero bytes instead of an empty zstd frame, so its packed size in
    // the header is 0.
    if (raw.empty()) {
        return {};
    }
    const bytes::ZstdCompressor cctx = bytes::NewZstdCompressor();
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kCompressionLevel);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, kWindowLog);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
    std::vector<uint8_t> packed(ZSTD_compressBound(raw.size()));
    const size_t size =
        ZSTD_compress2(cctx.get(), packed.data(), packed.size(), raw.data(), raw.size());
    if (ZSTD_isError(size)) {
        throw std::bad_alloc();  // with a large enough buffer, only memory can fail
    }
    packed.resize(size);
    return packed;
}

// Compresses the streams on two threads, the largest first, each stream on its own, so
// the bytes do not depend on the threads.
Streams PackAll(const Streams& raw) {
    std::array<size_t, kStreamCount> order;
    for (size_t i = 0; i < kStreamCount; ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return raw[a].size() > raw[b].size(); });
    Streams packed;
    // Each increment hands out a different index, so the two threads write different elements of
    // `packed` and need no lock.
    std::atomic<size_t> next{0};
    std::exception_ptr failure[2];
    auto work = [&](int worker) {
        try {
            for (size_t k = next++; k < kStreamCount; k = next++) {
                packed[order[k]] = Pack(raw[order[k]]);
            }
        } catch (...) {
            // An exception leaving the helper's thread function would terminate the process, and
            // one leaving work(0) would skip the join, so both are held back until the threads are
            // done.
            failure[worker] = std::current_exception();
        }
    };
    std::thread helper(work, 1);
    work(0);
    helper.join();
    // Read only after the join. If both threads failed, the calling thread's exception, in slot 0,
    // is the one rethrown.
    for (const auto& f : failure) {
        if (f) {
            std::rethrow_exception(f);
        }
    }
    return packed;
}

}  // namespace

Assembled Assemble(const std::vector<Cover>& covers, std::span<const uint8_t> old_data,
                   std::span<const uint8_t> new_data) {
    const Streams raw = LayOut(covers, old_data, new_data);
    const Streams packed = PackAll(raw);
    PayloadHeader header{old_data.size(), new_data.size(), {}, {}};
    for (size_t i = 0; i < kStreamCount; ++i) {
        header.raw_sizes[i] = raw[i].size();
        header.packed_sizes[i] = packed[i].size();
    }
    Assembled out;
    // The header goes in front but needs the packed sizes, so it is written after packing; the
    // streams follow in index order.
    PutHeader(out.payload, header);
    for (const auto& p : packed) {
        out.payload.insert(out.payload.end(), p.begin(), p.end());
    }
    out.stored_raw = raw[kStoredBytes].size();
    out.stored_packed = packed[kStoredBytes].size();
    return out;
}

}  // namespace lumvex::sadelta
