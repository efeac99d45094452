// Decoding: one pass over the output, front to back. Covers are copied from the old file
// and fixed up where they changed; stored bytes come straight from their stream. Both
// sides are read and written through piece lists (engine/bytes/pieces.h): every copy is
// cut where a piece of either side ends, and a fix-up whose bytes lie in two pieces
// goes a byte at a time.
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/bytes/zstd_context.h"
#include "engine/sadelta/payload_format.h"
#include "engine/sadelta/sadelta.h"

namespace lumvex::sadelta {

namespace {

// Output is produced in pieces of at most this size, with a tick after each piece that
// ends past a multiple of it.
constexpr uint64_t kPiece = uint64_t{1} << 20;
// Decompressed stream bytes are buffered this much at a time.
constexpr size_t kBufferSize = size_t{64} << 10;
// No valid diagonal is this far from the one before it.
constexpr uint64_t kMaxDiagonalCode = uint64_t{1} << 34;
constexpr uint64_t kNoFixup = UINT64_MAX;

// Reads one stream: a zstd frame that must decode to exactly `raw_size` bytes.
class StreamReader {
  public:
    bool Open(std::span<const uint8_t> packed, uint64_t raw_size) {
        raw_size_ = raw_size;
        input_ = {packed.data(), packed.size(), 0};
        if (raw_size == 0) {
            return true;
        }
        dctx_ = bytes::NewZstdDecompressor();
        buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
        return !ZSTD_isError(ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, kWindowLog));
    }

    // True while bytes are left to read.
    bool HasMore() const { return pos_ < end_ || produced_ < raw_size_; }

    bool ReadByte(uint8_t& byte) {
        if (pos_ == end_ && !Refill()) {
            return false;
        }
        byte = buffer_[pos_++];
        return true;
    }

    bool ReadVarint(uint64_t& value) {
        if (end_ - pos_ >= 10) {  // the whole varint is buffered
            bytes::ByteReader in({buffer_.get() + pos_, 10});
            value = in.Varint();
            pos_ += in.position();
            return !in.failed();
        }
        bytes::VarintDecoder varint;
        for (uint8_t byte; ReadByte(byte);) {
            switch (varint.Add(byte)) {
                case bytes::VarintDecoder::Step::kMore:
                    break;
                case bytes::VarintDecoder::Step::kDone:
                    value = varint.value();
                    return true;
                case bytes::VarintDecoder::Step::kBad:
                    return false;
            }
        }
        return false;
    }

    // Reads `size` bytes into `dst`; what is not buffered is decompressed straight there.
    bool ReadInto(uint8_t* dst, size_t size) {
        const size_t buffered = std::min(size, end_ - pos_);
        std::memcpy(dst, buffer_.get() + pos_, buffered);
        pos_ += buffered;
        size -= buffered;
        if (size == 0) {
            return true;
        }
        if (size > raw_size_ - produced_) {
            return false;
        }
        ZSTD_outBuffer out{dst + buffered, size, 0};
        return Decompress(out) && out.pos == size;
    }

    // Reads `size` bytes and forgets them (they belong to output that is not kept).
    bool Skip(uint64_t size) {
        while (size > 0) {
            if (pos_ == end_ && !Refill()) {
                return false;
            }
            const size_t taken = static_cast<size_t>(std::min<uint64_t>(size, end_ - pos_));
            pos_ += taken;
            size -= taken;
        }
        return true;
    }

    // True when every byte has been read and the frame ends exactly at the stream's end.
    bool Finished() {
        if (raw_size_ == 0) {
            return input_.size == 0;
        }
        if (pos_ != end_ || produced_ != raw_size_) {
            return false;
        }
        if (!frame_done_) {
            // The last bytes may be out while the frame's checksum is still unread.
            uint8_t extra;
            ZSTD_outBuffer out{&extra, 1, 0};
            frame_done_ = ZSTD_decompressStream(dctx_.get(), &out, &input_) == 0 && out.pos == 0;
        }
        return frame_done_ && input_.pos == input_.size;
    }

  private:
    bool Refill() {
        if (produced_ >= raw_size_) {
            return false;
        }
        ZSTD_outBuffer out{buffer_.get(), std::min<uint64_t>(kBufferSize, raw_size_ - produced_),
                           0};
        if (!Decompress(out) || out.pos == 0) {
            return false;
        }
        pos_ = 0;
        end_ = out.pos;
        return true;
    }

    // Fills `out` as far as the input allows; false on a corrupt or short frame.
    bool Decompress(ZSTD_outBuffer& out) {
        while (out.pos < out.size) {
            if (frame_done_) {
                return false;  // more bytes wanted than the frame holds
            }
            const size_t before_in = input_.pos;
            const size_t before_out = out.pos;
            const size_t hint = ZSTD_decompressStream(dctx_.get(), &out, &input_);
            if (ZSTD_isError(hint)) {
                return false;
            }
            produced_ += out.pos - before_out;
            frame_done_ = hint == 0;
            if (input_.pos == before_in && out.pos == before_out) {
                return false;  // truncated, or the frame ended early
            }
        }
        return true;
    }

    bytes::ZstdDecompressor dctx_;
    std::unique_ptr<uint8_t[]> buffer_;
    ZSTD_inBuffer input_{};
    size_t pos_ = 0;
    size_t end_ = 0;
    uint64_t produced_ = 0;
    uint64_t raw_size_ = 0;
    bool frame_done_ = false;
};

// The two ways the decoder holds a side (the old file, the output), with one interface:
// MoveTo(at) before a stretch that starts at `at`; end(), where the stretch must stop
// at the latest; At(at), where byte `at` of the stretch lies in memory (null where the
// output is dropped); Locate(at), the same for any byte, found afresh.

// A side in one buffer: every stretch may run to its end.
template <typename Byte>
class WholeSide {
  public:
    explicit WholeSide(std::span<Byte> bytes) : bytes_(bytes) {}

    uint64_t size() const { return bytes_.size(); }
    void MoveTo(uint64_t) {}
    uint64_t end() const { return bytes_.size(); }
    Byte* At(uint64_t at) const { return bytes_.data() + at; }
    Byte* Locate(uint64_t at) const { return bytes_.data() + at; }

  private:
    std::span<Byte> bytes_;
};

// A side in pieces: it keeps the piece that holds the position it moved to last, with
// its bounds, so that staying inside one piece costs a comparison.
template <typename Byte>
class PieceSide {
  public:
    explicit PieceSide(const bytes::Pieces<Byte>& list) : list_(list) {}

    uint64_t size() const { return list_.size(); }

    void MoveTo(uint64_t at) {
        if (at - start_ < end_ - start_) {
            return;  // start_ <= at < end_
        }
        k_ = list_.Find(at, at >= start_ ? k_ : 0);
        start_ = list_.start(k_);
        end_ = list_.end(k_);
        data_ = list_.data(k_);
    }

    uint64_t end() const { return end_; }
    Byte* At(uint64_t at) const { return data_ == nullptr ? nullptr : data_ + (at - start_); }
    Byte* Locate(uint64_t at) const { return list_.At(list_.Find(at), at); }

  private:
    const bytes::Pieces<Byte>& list_;
    size_t k_ = 0;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    Byte* data_ = nullptr;
};

// OldSide and OutSide: WholeSide or PieceSide, of const bytes and of bytes.
template <typename OldSide, typename OutSide>
class Decoder {
  public:
    Decoder(OldSide old_side, OutSide out_side, const Tick& tick)
        : old_at_(old_side),
          out_at_(out_side),
          old_size_(old_side.size()),
          out_size_(out_side.size()),
          tick_(tick) {}

    DecodeStatus Run(std::span<const uint8_t> payload) {
        PayloadHeader header;
        size_t pos = 0;
        if (!ReadHeader(payload, header, pos) || header.old_size != old_size_ ||
            header.new_size != out_size_) {
            return DecodeStatus::kCorrupt;
        }
        for (size_t i = 0; i < kStreamCount; ++i) {
            if (!streams_[i].Open(payload.subspan(pos, header.packed_sizes[i]),
                                  header.raw_sizes[i])) {
                return DecodeStatus::kCorrupt;
            }
            pos += header.packed_sizes[i];
        }
        if (!NextFixup(0)) {
            return DecodeStatus::kCorrupt;
        }
        while (streams_[kCoverLengths].HasMore()) {
            if (const DecodeStatus s = OneCover(); s != DecodeStatus::kOk) {
                return s;
            }
        }
        if (const DecodeStatus s = Stored(out_size_ - written_); s != DecodeStatus::kOk) {
            return s;
        }
        if (next_fixup_ != kNoFixup) {
            return DecodeStatus::kCorrupt;
        }
        for (StreamReader& s : streams_) {
            if (!s.Finished()) {
                return DecodeStatus::kCorrupt;
            }
        }
        return tick_ && !tick_(written_) ? DecodeStatus::kCancelled : DecodeStatus::kOk;
    }

  private:
    DecodeStatus OneCover() {
        uint64_t literal_length, length, code;
        if (!streams_[kLiteralLengths].ReadVarint(literal_length) ||
            !streams_[kCoverLengths].ReadVarint(length) || !streams_[kDiagonals].ReadVarint(code) ||
            code > kMaxDiagonalCode || literal_length > out_size_ - written_) {
            return DecodeStatus::kCorrupt;
        }
        if (const DecodeStatus s = Stored(literal_length); s != DecodeStatus::kOk) {
            return s;
        }
        const int64_t diagonal =
            code == 0 ? diagonals_.older() : diagonals_.last() + UnZigZag(code - 1);
        diagonals_.Record(diagonal);
        if (length == 0 || length > out_size_ - written_) {
            return DecodeStatus::kCorrupt;
        }
        const int64_t old_pos = static_cast<int64_t>(written_) + diagonal;
        if (old_pos < 0 || length > old_size_ ||
            static_cast<uint64_t>(old_pos) > old_size_ - length) {
            return DecodeStatus::kCorrupt;
        }
        return Covered(static_cast<uint64_t>(old_pos), length);
    }

    DecodeStatus Stored(uint64_t length) {
        StreamReader& stored = streams_[kStoredBytes];
        while (length > 0) {
            out_at_.MoveTo(written_);
            const uint64_t piece = std::min({length, kPiece, out_at_.end() - written_});
            uint8_t* to = out_at_.At(written_);
            if (!(to != nullptr ? stored.ReadInto(to, piece) : stored.Skip(piece))) {
                return DecodeStatus::kCorrupt;
            }
            length -= piece;
            if (!Written(piece)) {
                return DecodeStatus::kCancelled;
            }
        }
        return DecodeStatus::kOk;
    }

    DecodeStatus Covered(uint64_t old_pos, uint64_t length) {
        const uint64_t new_pos = written_;  // where the cover starts in the output
        const uint64_t first = covered_;    // the covered position of the cover's first byte
        uint64_t done = 0;                  // bytes of the cover in their final state
        while (done < length) {
            // A stretch of at most kPiece bytes inside one piece of each side.
            old_at_.MoveTo(old_pos + done);
            out_at_.MoveTo(new_pos + done);
            const uint64_t stretch_end =
                std::min({length, done + kPiece, old_at_.end() - old_pos, out_at_.end() - new_pos});
            const uint8_t* from = old_at_.At(old_pos + done);
            uint8_t* to = out_at_.At(new_pos + done);
            if (to != nullptr) {
                std::memcpy(to, from, stretch_end - done);
            }
            // Fix-ups that start in this stretch: first those that cannot reach past its
            // end (all of them where the cover ends with it, as a fix-up stops at the end
            // of its cover), then the last few, which may reach into the next stretch
            // (whose copy then starts after them).
            const uint64_t inside_end =
                first + stretch_end -
                (stretch_end == length ? 0
                                       : std::min<uint64_t>(stretch_end - done, kFixupWidth - 1));
            const bool read =
                to != nullptr
                    ? FixUpInside<true>(from, to, first + done, inside_end, length - done)
                    : FixUpInside<false>(from, to, first + done, inside_end, length - done);
            if (!read) {
                return DecodeStatus::kCorrupt;
            }
            uint64_t final_end = stretch_end;
            while (next_fixup_ < first + stretch_end) {
                const uint64_t at = next_fixup_ - first;
                const int width = static_cast<int>(std::min<uint64_t>(kFixupWidth, length - at));
                uint64_t difference;
                if (!NextDifference(difference)) {
                    return DecodeStatus::kCorrupt;
                }
                FixUpAcross(old_pos + at, new_pos + at, width, difference);
                final_end = std::max(final_end, at + width);
                if (!NextFixup(next_fixup_ + width)) {
                    return DecodeStatus::kCorrupt;
                }
            }
            const uint64_t finished = final_end - done;
            done = final_end;
            covered_ = first + done;
            if (!Written(finished)) {
                return DecodeStatus::kCancelled;
            }
        }
        return DecodeStatus::kOk;
    }

    // The fix-ups that start before `inside_end`, each of which lies inside the stretch
    // of the cover that starts at `from` in the old file and `to` in the output, at the
    // covered position `stretch_first`, with `left` bytes of the cover from there on.
    // With kKept false the stretch's output is dropped and the fix-ups are only read.
    template <bool kKept>
    bool FixUpInside(const uint8_t* from, uint8_t* to, uint64_t stretch_first, uint64_t inside_end,
                     uint64_t left) {
        while (next_fixup_ < inside_end) {
            const uint64_t at = next_fixup_ - stretch_first;
            const int width = static_cast<int>(std::min<uint64_t>(kFixupWidth, left - at));
            uint64_t difference;
            if (!NextDifference(difference)) {
                return false;
            }
            if constexpr (kKept) {
                bytes::StoreLittleEndian(to + at, width,
                                         difference + bytes::LoadLittleEndian(from + at, width));
            }
            if (!NextFixup(next_fixup_ + width)) {
                return false;
            }
        }
        return true;
    }

    // Reads the next fix-up's difference.
    bool NextDifference(uint64_t& difference) {
        uint64_t code;
        if (!streams_[kDifferences].ReadVarint(code)) {
            return false;
        }
        difference = static_cast<uint64_t>(UnZigZag(code));
        return true;
    }

    // The fix-up of the `width` bytes at `new_at` of the output, read from `old_at` of the
    // old file, byte by byte: for one that may lie in more than one piece of either side.
    void FixUpAcross(uint64_t old_at, uint64_t new_at, int width, uint64_t difference) {
        uint8_t fixed[kFixupWidth];
        for (int i = 0; i < width; ++i) {
            fixed[i] = *old_at_.Locate(old_at + i);
        }
        bytes::StoreLittleEndian(fixed, width, difference + bytes::LoadLittleEndian(fixed, width));
        for (int i = 0; i < width; ++i) {
            if (uint8_t* to = out_at_.Locate(new_at + i)) {
                *to = fixed[i];
            }
        }
    }

    // Reads where the next fix-up starts, counting from `from`.
    bool NextFixup(uint64_t from) {
        if (!streams_[kDifferenceGaps].HasMore()) {
            next_fixup_ = kNoFixup;
            return true;
        }
        uint64_t gap;
        if (!streams_[kDifferenceGaps].ReadVarint(gap) || gap >= out_size_) {
            return false;
        }
        next_fixup_ = from + gap;
        return true;
    }

    bool Written(uint64_t bytes) {
        written_ += bytes;
        if (written_ < next_tick_) {
            return true;
        }
        next_tick_ = (written_ / kPiece + 1) * kPiece;
        return !tick_ || tick_(written_);
    }

    OldSide old_at_;
    OutSide out_at_;
    uint64_t old_size_;
    uint64_t out_size_;
    const Tick& tick_;
    std::array<StreamReader, kStreamCount> streams_;
    DiagonalHistory diagonals_;
    uint64_t written_ = 0;
    uint64_t covered_ = 0;  // bytes covered so far, the unit of fix-up positions
    uint64_t next_fixup_ = kNoFixup;
    uint64_t next_tick_ = kPiece;
};

}  // namespace

bool CanMake(std::span<const uint8_t> payload, uint64_t old_size, uint64_t new_size) {
    PayloadHeader header;
    size_t pos = 0;
    if (!ReadHeader(payload, header, pos) || header.old_size != old_size ||
        header.new_size != new_size || header.raw_sizes[kStoredBytes] > new_size) {
        return false;
    }
    for (size_t i = 0; i < kCoverLengths; ++i) {
        pos += header.packed_sizes[i];
    }
    StreamReader covers;
    if (!covers.Open(payload.subspan(pos, header.packed_sizes[kCoverLengths]),
                     header.raw_sizes[kCoverLengths])) {
        return false;
    }
    const uint64_t covered = new_size - header.raw_sizes[kStoredBytes];
    uint64_t sum = 0;
    while (covers.HasMore()) {
        uint64_t length = 0;
        if (!covers.ReadVarint(length) || length == 0 || length > old_size ||
            length > covered - sum) {
            return false;
        }
        sum += length;
    }
    return sum == covered;
}

DecodeStatus Decode(std::span<const uint8_t> old_data, std::span<const uint8_t> payload,
                    std::span<uint8_t> out, const Tick& tick) {
    Decoder decoder(WholeSide<const uint8_t>(old_data), WholeSide<uint8_t>(out), tick);
    return decoder.Run(payload);
}

DecodeStatus DecodeInPieces(const bytes::ReadPieces& old_data, std::span<const uint8_t> payload,
                            const bytes::WritePieces& out, const Tick& tick) {
    Decoder decoder(PieceSide<const uint8_t>(old_data), PieceSide<uint8_t>(out), tick);
    return decoder.Run(payload);
}

}  // namespace lumvex::sadelta
