// The engine's byte layer: every file and payload the engine writes stores its integers
// in one of two ways, and this header is the only code that knows how.
//
//   - Fixed-width little-endian unsigned integers of 1 to 8 bytes (LoadLittleEndian,
//     StoreLittleEndian, and the U8..U64 fields of ByteReader and ByteWriter).
//   - Unsigned LEB128 varints: seven bits a byte, least significant group first, the
//     high bit set on every byte but the last; at most ten bytes and at most 64 bits (a
//     tenth byte above 1 is refused).
//
// ByteWriter appends fields to a vector. ByteReader reads them front to back from a
// span and never reads out of bounds: a read past the end, or a malformed varint, marks
// the reader failed, and every read after that yields zeros and empty spans, so a
// decoder may read a whole record and check failed() once. VarintDecoder takes a varint
// a byte at a time, for readers whose bytes arrive in pieces (a decompressed stream).
//
// Header-only, standard library only; used by the patch format, the journal and every
// payload codec. Beside it in engine/bytes/: decoding.h (the status every decoder returns
// and the progress Tick), zstd_context.h (owned zstd contexts) and pieces.h (a buffer
// held in pieces, for a decoder that reads or writes several files as one).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumvex::bytes {

// The little-endian number in p[0, width), width 0 to 8.
inline uint64_t LoadLittleEndian(const uint8_t* p, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// The eight bytes at `p` as a little-endian number, in one unaligned load: the fast form
// of LoadLittleEndian(p, 8) for loops that compare bytes a word at a time.
inline uint64_t Load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = __builtin_bswap64(value);
    }
    return value;
}

// Writes the low `width` bytes of `value` to p[0, width), least significant first.
inline void StoreLittleEndian(uint8_t* p, int width, uint64_t value) {
    for (int i = 0; i < width; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Takes a varint one byte at a time.
class VarintDecoder {
  public:
    enum class Step { kMore, kDone, kBad };

    // Adds the next byte; kDone when it was the last one (value() holds the number),
    // kBad when the varint would pass 64 bits or ten bytes.
    Step Add(uint8_t byte) {
        if (shift_ == 63 && byte > 1) {
            return Step::kBad;
        }
        value_ |= uint64_t{byte & 0x7Fu} << shift_;
        if ((byte & 0x80) == 0) {
            return Step::kDone;
        }
        shift_ += 7;
        return shift_ < 64 ? Step::kMore : Step::kBad;
    }
    uint64_t value() const { return value_; }

  private:
    uint64_t value_ = 0;
    int shift_ = 0;
};

// Appends fields to a vector of bytes (its own, or one it is given).
class ByteWriter {
  public:
    ByteWriter() : out_(own_) {}
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    void U8(uint8_t value) { out_.push_back(value); }
    void U16(uint16_t value) { Fixed(value, 2); }
    void U32(uint32_t value) { Fixed(value, 4); }
    void U64(uint64_t value) { Fixed(value, 8); }
    // The low `width` bytes of `value`, little-endian, as StoreLittleEndian writes them
    // (appended a byte at a time: GCC 12 takes a resize-then-store for an overflow).
    void Fixed(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    void Varint(uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<uint8_t>(value | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<uint8_t>(value));
    }
    void Bytes(std::span<const uint8_t> bytes) {
        if (bytes.empty()) {
            return;
        }
        const size_t at = out_.size();
        out_.resize(at + bytes.size());
        std::memcpy(out_.data() + at, bytes.data(), bytes.size());
    }
    void Bytes(std::string_view text) {
        Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }
    // A varint length, then the bytes.
    void String(std::string_view text) {
        Varint(text.size());
        Bytes(text);
    }

    const std::vector<uint8_t>& bytes() const { return out_; }
    // The bytes written so far; the writer is left empty.
    std::vector<uint8_t> Take() { return std::move(out_); }

  private:
    std::vector<uint8_t> own_;
    std::vector<uint8_t>& out_;
};

// Reads fields front to back; see the top of this file for what failure does.
class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool failed() const { return failed_; }
    // Marks the read as failed: for a field that was read but cannot be right.
    void Fail() { failed_ = true; }
    // True when every byte has been read (and nothing failed).
    bool at_end() const { return !failed_ && pos_ == bytes_.size(); }
    size_t position() const { return pos_; }
    size_t remaining() const { return bytes_.size() - pos_; }

    uint8_t U8() { return static_cast<uint8_t>(Fixed(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Fixed(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Fixed(4)); }
    uint64_t U64() { return Fixed(8); }
    // A `width`-byte little-endian number.
    uint64_t Fixed(int width) {
        if (!Need(static_cast<uint64_t>(width))) {
            return 0;
        }
        const uint64_t value = LoadLittleEndian(bytes_.data() + pos_, width);
        pos_ += static_cast<size_t>(width);
        return value;
    }
    uint64_t Varint() {
        VarintDecoder varint;
        while (Need(1)) {
            switch (varint.Add(bytes_[pos_++])) {
                case VarintDecoder::Step::kMore:
                    break;
                case VarintDecoder::Step::kDone:
                    return varint.value();
                case VarintDecoder::Step::kBad:
                    failed_ = true;
                    return 0;
            }
        }
        return 0;
    }
    // The next `size` bytes, in place.
    std::span<const uint8_t> Bytes(uint64_t size) {
        if (!Need(size)) {
            return {};
        }
        const auto bytes = bytes_.subspan(pos_, static_cast<size_t>(size));
        pos_ += static_cast<size_t>(size);
        return bytes;
    }
    // The next `size` bytes as text.
    std::string Text(uint64_t size) {
        const auto bytes = Bytes(size);
        return std::string(bytes.begin(), bytes.end());
    }
    // A varint length, then the bytes (as ByteWriter::String writes them).
    std::string String() { return Text(Varint()); }
    // Reads `expected.size()` bytes and fails unless they are `expected`.
    void Expect(std::span<const uint8_t> expected) {
        const auto bytes = Bytes(expected.size());
        if (!failed_ && !std::ranges::equal(bytes, expected)) {
            failed_ = true;
        }
    }

  private:
    bool Need(uint64_t size) {
        if (failed_ || size > bytes_.size() - pos_) {
            failed_ = true;
            return false;
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace lumvex::bytes
