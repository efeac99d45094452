/*
 * Checks that Decode turns what Encode makes back into the new file, that broken payloads are
 * refused, and that the suffix index finds the longest matches. Encoder tests build old and new
 * bytes from fixed seeds and pass them through EncodeOrFail and DecodeInto. Tests of single format
 * rules skip the encoder: they fill a Hostile with raw streams, and Assemble packs these behind a
 * matching header. The piece-list tests take the contiguous decode as their reference and cut both
 * sides with SeparatePieces. The index is compared with a brute-force search.
 */
#include "engine/sadelta/sadelta.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "engine/sadelta/payload_format.h"
#include "engine/sadelta/suffix_index.h"
#include "testsupport/address_space.h"
#include "testsupport/program.h"

namespace lumvex::sadelta {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::MakeProgram;
using testing::Program;
using testing::ReservedAddressSpace;

// The standard fixes the output of mt19937, so a seed gives the same bytes everywhere. A smaller
// `alphabet` makes the bytes compressible and matches longer: 16 values carry at most 4 bits a
// byte.
Bytes RandomBytes(size_t size, uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b) {
        x = static_cast<uint8_t>(rng() % alphabet);
    }
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The range is half-open, and `to` must not exceed b.size().
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The same program with `inserted` new bytes at `at`: every address pointing at or past
// the insertion moves along, as a linker would have it.
Bytes InsertCode(const Program& p, size_t at, const Bytes& inserted) {
    const std::string_view text(reinterpret_cast<const char*>(inserted.data()), inserted.size());
    return ToBytes(testing::Relinked(p, at, 0, text));
}

// Uses EXPECT because ASSERT can only return from void functions. A refused input is recorded as a
// failure and the caller goes on with an empty payload.
Bytes EncodeOrFail(const Bytes& old_data, const Bytes& new_data) {
    auto payload = Encode(old_data, new_data);
    EXPECT_TRUE(payload.has_value());
    return payload.value_or(Bytes{});
}

// `out` must already have the new file's size, since Decode writes into it and does not resize it.
// The tick always returns true, so the decode is not cancelled.
DecodeStatus DecodeInto(const Bytes& old_data, const Bytes& payload, Bytes& out) {
    return Decode(old_data, payload, out, [](uint64_t) { return true; });
}

struct RoundTrip {
    std::string name;
    Bytes old_data;
    Bytes new_data;
    // The payload must stay below this share of the new size; 0 when not checked.
    double max_ratio = 0;
};

std::vector<RoundTrip> RoundTrips() {
    const Bytes a = RandomBytes(64 << 10, 1);
    const Bytes b = RandomBytes(64 << 10, 2);
    const Bytes text = RandomBytes(48 << 10, 3, 16);
    const Program program = MakeProgram(96 << 10, 4);
    // XOR with a non-zero value changes every byte it touches. Offsets 100, 1097 and so on up to
    // 64905 make 66 single-byte changes, spread too far apart for one fix-up to cover two.
    Bytes scattered = a;
    for (size_t i = 100; i < scattered.size(); i += 997) {
        scattered[i] ^= 0x5A;
    }
    // Over the size from which the encoder splits the new file in two.
    const Bytes big = RandomBytes(1536 << 10, 5, 64);
    Bytes big_changed = big;
    big_changed.insert(big_changed.begin() + (768 << 10) - 10, 20, 0x11);
    // The cut lies below the insertion, so the 20 inserted bytes move down by 1024 to offset
    // 785398. That is about 500 bytes before the middle of the 1571860-byte result.
    big_changed.erase(big_changed.begin() + (300 << 10), big_changed.begin() + (301 << 10));
    // Each limit leaves room for the bytes that cannot come from the old file. The insertion case
    // holds 1000 random bytes in 66536, about 1.5%, so it gets 0.05, while the deletion adds
    // nothing new and gets 0.01. The "unrelated" case has no limit, because random bytes do not
    // compress.
    return {
        {"both empty", {}, {}},
        {"old empty", {}, Slice(a, 0, 1000)},
        {"new empty", a, {}},
        {"one byte each, same", {7}, {7}},
        {"one byte each, different", {7}, {9}},
        {"one byte old", {7}, Slice(a, 0, 300)},
        {"one byte new", a, {a[500]}},
        {"identical", a, a, 0.01},
        {"insertion", a, Concat({Slice(a, 0, 30000), Slice(b, 0, 1000), Slice(a, 30000, a.size())}),
         0.05},
        {"deletion", a, Concat({Slice(a, 0, 20000), Slice(a, 24000, a.size())}), 0.01},
        {"moved blocks", a,
         Concat({Slice(a, 40000, 65536), Slice(a, 10000, 40000), Slice(a, 0, 10000)}), 0.01},
        {"scattered changes", a, scattered, 0.05},
        {"prefix and suffix of the old file", a,
         Concat({Slice(a, 60000, 65536), Slice(b, 0, 100), Slice(a, 0, 5000)}), 0.05},
        {"unrelated", a, b},
        {"text-like", text, Concat({Slice(text, 0, 20000), Slice(text, 20100, text.size())}), 0.02},
        {"shifted addresses", ToBytes(program.bytes), InsertCode(program, 5000, Slice(b, 0, 777)),
         0.05},
        {"large, split in two", big, big_changed, 0.01},
    };
}

TEST(SadeltaRoundTrip, RebuildsTheNewFileExactly) {
    for (const RoundTrip& c : RoundTrips()) {
        SCOPED_TRACE(c.name);
        const Bytes payload = EncodeOrFail(c.old_data, c.new_data);
        // Filled with 0xEE so that a byte the decoder leaves unwritten shows up as a mismatch,
        // unless the new file happens to hold 0xEE there.
        Bytes out(c.new_data.size(), 0xEE);
        ASSERT_EQ(DecodeInto(c.old_data, payload, out), DecodeStatus::kOk);
        EXPECT_TRUE(out == c.new_data);
        if (c.max_ratio > 0) {
            EXPECT_LT(static_cast<double>(payload.size()), c.max_ratio * c.new_data.size())
                << payload.size() << " bytes";
        }
    }
}

TEST(SadeltaRoundTrip, SameInputsGiveTheSameBytes) {
    const Program program = MakeProgram(1200 << 10, 6);  // large enough for two threads
    const Bytes old_data = ToBytes(program.bytes);
    const Bytes new_data = InsertCode(program, 300000, RandomBytes(5000, 7));
    // Encodes the same input twice in one process, so output that depended on which thread
    // finished first could come out different.
    EXPECT_EQ(EncodeOrFail(old_data, new_data), EncodeOrFail(old_data, new_data));
}

TEST(SadeltaLimits, RefusesInputsOfTwoGibibytes) {
    // Only the size is looked at, so address space never touched stands in for a file.
    const ReservedAddressSpace big(size_t{1} << 31);
    if (!big.reserved()) {
        GTEST_SKIP() << "cannot reserve 2 GiB of address space here: size limit not tested";
    }
    const Bytes small = RandomBytes(100, 8);
    // 2^31 bytes is one more than kMaxInputSize, the smallest size that must be refused. It is
    // tried on each side, as the limit holds for both inputs.
    EXPECT_FALSE(Encode(big.bytes(), small).has_value());
    EXPECT_FALSE(Encode(small, big.bytes()).has_value());
}

// A payload that must be refused, built stream by stream.
struct Hostile {
    std::string name;
    // Raw contents before compression, indexed by Stream: literal lengths, cover lengths,
    // diagonals, difference gaps, differences, stored bytes.
    std::array<Bytes, kStreamCount> streams;
    uint64_t old_size = 1000;
    uint64_t new_size = 1000;
};

Bytes Varints(std::initializer_list<uint64_t> values) {
    Bytes b;
    for (uint64_t v : values) {
        PutVarint(b, v);
    }
    return b;
}

// `window_log` is a parameter so that a test can go above the limit the format sets. The checksum
// is switched on as in the encoder's streams, while the level stays at zstd's default.
Bytes Compressed(const Bytes& raw, int window_log = kWindowLog) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    Bytes packed(ZSTD_compressBound(raw.size()));
    packed.resize(ZSTD_compress2(cctx, packed.data(), packed.size(), raw.data(), raw.size()));
    ZSTD_freeCCtx(cctx);
    return packed;
}

// Takes all stream sizes from the streams themselves and checks none of their contents, so the
// header agrees with what follows it and a refusal comes from the rule a case breaks.
Bytes Assemble(const Hostile& h) {
    PayloadHeader header{h.old_size, h.new_size, {}, {}};
    std::array<Bytes, kStreamCount> packed;
    for (size_t i = 0; i < kStreamCount; ++i) {
        // An empty stream takes no bytes at all, the same form the encoder writes.
        packed[i] = h.streams[i].empty() ? Bytes{} : Compressed(h.streams[i]);
        header.raw_sizes[i] = h.streams[i].size();
        header.packed_sizes[i] = packed[i].size();
    }
    Bytes payload;
    PutHeader(payload, header);
    for (const Bytes& p : packed) {
        payload.insert(payload.end(), p.begin(), p.end());
    }
    return payload;
}

TEST(SadeltaCorrupt, HandMadePayloadsThatBreakTheRules) {
    const Bytes stored(1000, 'x');
    const Bytes old_data = RandomBytes(1000, 9);
    // One cover of 500 bytes on the diagonal 0 after 500 stored bytes is valid; each case
    // breaks one rule of it.
    const Hostile valid{"valid",
                        {Varints({500}), Varints({500}), Varints({1}), {}, {}, Bytes(500, 'x')}};
    Bytes out(1000);
    // The unbroken payload has to decode first; otherwise every case below could be refused for a
    // reason of its own making.
    ASSERT_EQ(DecodeInto(old_data, Assemble(valid), out), DecodeStatus::kOk);

    std::vector<Hostile> cases;
    // Copies `valid` and replaces one stream, leaving the other five and both file sizes as they
    // were.
    auto with = [&](std::string name, Stream s, Bytes bytes) {
        Hostile h = valid;
        h.name = std::move(name);
        h.streams[s] = std::move(bytes);
        cases.push_back(std::move(h));
    };
    // Diagonal 1 puts the cover at old offset 501, so its 500 bytes would end at 1001 in a file of
    // 1000.
    with("cover past the old file's end", kDiagonals, Varints({ZigZag(1) + 1}));
    // The cover starts at new offset 500, so diagonal -501 would start it at old offset -1.
    with("cover before the old file's start", kDiagonals, Varints({ZigZag(-501) + 1}));
    with("far diagonal", kDiagonals, Varints({uint64_t{1} << 62}));
    with("stored bytes past the end", kLiteralLengths, Varints({1001}));
    // 500 stored bytes and a cover of 501 make 1001, one past the end of the output and, on
    // diagonal 0, of the old file as well.
    with("cover past the end", kCoverLengths, Varints({501}));
    with("empty cover", kCoverLengths, Varints({0}));
    with("too few stored bytes", kStoredBytes, Bytes(499, 'x'));
    with("too many stored bytes", kStoredBytes, Bytes(501, 'x'));
    // The two lengths still add up to 500, so the total is right and only the missing second
    // entries in the other streams are wrong.
    with("a cover entry without its diagonal", kCoverLengths, Varints({250, 250}));
    // The cover's bytes are numbered 0 to 499, so a gap of 500 skips them all and leaves no byte
    // for the fix-up to change.
    with("fix-up past the covered bytes", kDifferenceGaps, Varints({500}));
    with("fix-up without its difference", kDifferenceGaps, Varints({3}));
    with("difference without its fix-up", kDifferences, Varints({2}));
    // The high bit says that another byte follows, but the stream ends there.
    with("unterminated varint", kLiteralLengths, Bytes{0x80});
    // Eleven bytes of seven bits each carry 77 bits, more than a 64-bit number holds.
    with("varint over 64 bits", kLiteralLengths, Bytes(11, 0xFF));
    Hostile wrong_old = valid;
    wrong_old.name = "made for another old size";
    // Only the header changes here. The old file passed to Decode still has 1000 bytes, so the two
    // sizes disagree.
    wrong_old.old_size = 999;
    cases.push_back(wrong_old);
    Hostile wrong_new = valid;
    wrong_new.name = "made for another new size";
    wrong_new.new_size = 1001;
    cases.push_back(wrong_new);

    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.name);
        // `out` is shared by all cases and not looked at, since its content is unspecified after
        // kCorrupt.
        EXPECT_EQ(DecodeInto(old_data, Assemble(h), out), DecodeStatus::kCorrupt);
    }

    Bytes wrong_version = Assemble(valid);
    // The version is the payload's first byte.
    wrong_version[0] = kPayloadVersion + 1;
    EXPECT_EQ(DecodeInto(old_data, wrong_version, out), DecodeStatus::kCorrupt);
}

TEST(SadeltaDecode, FixupsAcrossTheBoundaryOfAnOutputPiece) {
    // One cover, longer than the 1 MiB pieces the decoder writes at a time, with a fix-up
    // on the last byte of the first piece and the first two of the next.
    const size_t size = (1 << 20) + 16;
    const Bytes old_data = RandomBytes(size, 19);
    const uint64_t at = (1 << 20) - 1;
    const int64_t difference = 0x0201FF;
    // One cover on diagonal 0 spans the whole file, with no stored bytes. The gap of `at`
    // unchanged bytes places the only fix-up at offset 2^20 - 1.
    Hostile h{"",
              {Varints({0}),
               Varints({size}),
               Varints({1}),
               Varints({at}),
               Varints({ZigZag(difference)}),
               {}}};
    h.old_size = size;
    h.new_size = size;
    Bytes expected = old_data;
    // The fix-up adds to three bytes read as one little-endian number, so carries pass between
    // them and across the piece boundary. A carry out of the third byte is lost: FF FF FF plus
    // 0x0201FF gives FE 01 02.
    uint32_t number = expected[at] | expected[at + 1] << 8 | expected[at + 2] << 16;
    number += difference;
    for (int k = 0; k < 3; ++k) {
        expected[at + k] = static_cast<uint8_t>(number >> (8 * k));
    }
    Bytes out(size);
    ASSERT_EQ(DecodeInto(old_data, Assemble(h), out), DecodeStatus::kOk);
    EXPECT_TRUE(out == expected);
}

// How a piece-list decode cuts both sides: pieces of `old_step` and `new_step` bytes
// (0: one piece), an empty piece after each when `empty_between`, and every
// `drop_every`-th piece of the output dropped (0: none).
struct PieceLayout {
    std::string name;
    size_t old_step = 0;
    size_t new_step = 0;
    bool empty_between = false;
    size_t drop_every = 0;
};

// A buffer cut into pieces of its own, each in a separate allocation, so that a read or
// write that runs past a piece's end meets other memory than the next piece.
class SeparatePieces {
  public:
    // With `empty_between`, empty pieces also stand at the front and the back: 5 bytes in steps of
    // 2 become sizes 0, 2, 0, 2, 0, 1, 0. An empty buffer gives no piece, or a single empty one.
    SeparatePieces(const Bytes& whole, size_t step, bool empty_between) {
        for (size_t at = 0; at < whole.size();) {
            const size_t length = step == 0 ? whole.size() : std::min(step, whole.size() - at);
            parts_.emplace_back(whole.begin() + at, whole.begin() + at + length);
            at += length;
            if (empty_between) {
                parts_.emplace_back();
            }
        }
        if (empty_between) {
            parts_.emplace(parts_.begin());
        }
    }

    bytes::ReadPieces ForReading() const {
        bytes::ReadPieces pieces;
        for (const Bytes& part : parts_) {
            pieces.Add(part);
        }
        return pieces;
    }

    // The output list, with every `drop_every`-th non-empty piece dropped.
    bytes::WritePieces ForWriting(size_t drop_every) {
        // The list refers to the memory in parts_, which is how Joined sees what the decoder
        // wrote, so this object must outlive the list.
        bytes::WritePieces pieces;
        size_t counted = 0;
        for (Bytes& part : parts_) {
            // Empty pieces are not counted, so they do not change which ones are dropped. With
            // sizes 0, 7, 0, 7, 0 and `drop_every` 2, the second piece of 7 is dropped.
            if (drop_every != 0 && !part.empty() && ++counted % drop_every == 0) {
                // A dropped piece still takes up its size in the list, so the pieces after it keep
                // their offsets.
                pieces.AddDropped(part.size());
            } else {
                pieces.Add(part);
            }
        }
        return pieces;
    }

    Bytes Joined() const { return Concat(parts_); }

  private:
    // Needed because the namespace's Concat takes an initializer_list, not a vector. Inside the
    // class this one hides it.
    static Bytes Concat(const std::vector<Bytes>& parts) {
        Bytes all;
        for (const Bytes& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    }

    std::vector<Bytes> parts_;
};

// The output a piece-list decode must give: the contiguous one, except that a dropped
// piece keeps what its buffer held (`fill`).
Bytes ExpectedInPieces(const Bytes& contiguous, size_t step, bool empty_between, size_t drop_every,
                       uint8_t fill) {
    // Cuts the buffer with the same code as the decode under test, so both agree on which pieces
    // are dropped.
    SeparatePieces pieces(contiguous, step, empty_between);
    Bytes expected = contiguous;
    const bytes::WritePieces list = pieces.ForWriting(drop_every);
    for (size_t k = 0; k < list.count(); ++k) {
        // A null pointer marks a dropped piece. An empty vector may also have a null data(), but
        // its start and end are equal, so the fill then does nothing.
        if (list.data(k) == nullptr) {
            std::fill(expected.begin() + static_cast<ptrdiff_t>(list.start(k)),
                      expected.begin() + static_cast<ptrdiff_t>(list.end(k)), fill);
        }
    }
    return expected;
}

TEST(SadeltaDecode, InPiecesGivesWhatTheContiguousDecodeGives) {
    const Program program = MakeProgram(64 << 10, 20);
    const Bytes program_bytes = ToBytes(program.bytes);
    const Bytes inserted = RandomBytes(777, 21);
    // Shifted addresses make many fix-ups; the inserted bytes are stored.
    const Bytes changed = Concat({Slice(program_bytes, 40000, 50000),
                                  InsertCode(program, 5000, inserted), RandomBytes(300, 22)});
    struct Pair {
        std::string name;
        Bytes old_data;
        Bytes new_data;
    };
    const std::vector<Pair> pairs = {
        {"covers, fix-ups and stored bytes", program_bytes, changed},
        {"nothing to cover", {}, RandomBytes(3000, 23)},
        {"nothing to make", program_bytes, {}},
    };
    const std::vector<PieceLayout> layouts = {
        {"one piece each", 0, 0},
        {"a byte a piece on both sides", 1, 1},
        {"a byte a piece of the old file", 1, 0},
        {"a byte a piece of the output", 0, 1},
        {"two and three bytes", 2, 3},
        {"odd sizes", 4093, 811},
        {"empty pieces between", 5, 7, true},
        {"every second output piece dropped", 13, 7, false, 2},
        {"single bytes, every third dropped", 0, 1, false, 3},
        {"the whole output dropped", 0, 0, true, 1},
    };
    constexpr uint8_t kFill = 0xEE;
    for (const Pair& pair : pairs) {
        const Bytes payload = EncodeOrFail(pair.old_data, pair.new_data);
        Bytes contiguous(pair.new_data.size());
        ASSERT_EQ(DecodeInto(pair.old_data, payload, contiguous), DecodeStatus::kOk);
        // Checked against the new file first, which makes `contiguous` a sound reference for every
        // layout below.
        ASSERT_TRUE(contiguous == pair.new_data);
        for (const PieceLayout& layout : layouts) {
            SCOPED_TRACE(pair.name + ", " + layout.name);
            const SeparatePieces old_pieces(pair.old_data, layout.old_step, layout.empty_between);
            // A fresh buffer for each layout, so bytes left by an earlier decode cannot hide a
            // missing write.
            SeparatePieces out_pieces(Bytes(pair.new_data.size(), kFill), layout.new_step,
                                      layout.empty_between);
            uint64_t last_tick = 0;
            ASSERT_EQ(DecodeInPieces(old_pieces.ForReading(), payload,
                                     out_pieces.ForWriting(layout.drop_every),
                                     [&last_tick](uint64_t written) {
                                         last_tick = written;
                                         return true;
                                     }),
                      DecodeStatus::kOk);
            // Bytes that fall in dropped pieces count as written too, so the last tick reports the
            // full size even when the whole output is dropped.
            EXPECT_EQ(last_tick, pair.new_data.size());
            EXPECT_TRUE(out_pieces.Joined() == ExpectedInPieces(contiguous, layout.new_step,
                                                                layout.empty_between,
                                                                layout.drop_every, kFill));
        }
    }
}

TEST(SadeltaDecode, InPiecesAFixupAcrossTheOneMebibyteStepAndAPieceBoundary) {
    // One cover of a little over 1 MiB with a fix-up on the last byte of the decoder's
    // first step, and pieces that end inside that fix-up or right after it.
    const size_t size = (1 << 20) + 16;
    const Bytes old_data = RandomBytes(size, 24);
    const uint64_t at = (1 << 20) - 1;
    Hostile h{"",
              {Varints({0}),
               Varints({size}),
               Varints({1}),
               Varints({at}),
               Varints({ZigZag(0x0201FF)}),
               {}}};
    h.old_size = size;
    h.new_size = size;
    const Bytes payload = Assemble(h);
    Bytes contiguous(size);
    ASSERT_EQ(DecodeInto(old_data, payload, contiguous), DecodeStatus::kOk);
    // The fix-up covers offsets 2^20 - 1 to 2^20 + 1. A step of 2^20 cuts it after its first byte,
    // 2^20 + 1 after its second, and 2^20 + 2 right behind it.
    for (const size_t step : {size_t{(1 << 20) + 1}, size_t{1 << 20}, size_t{(1 << 20) + 2}}) {
        SCOPED_TRACE(step);
        const SeparatePieces old_pieces(old_data, step, false);
        SeparatePieces out_pieces(Bytes(size), step, false);
        ASSERT_EQ(DecodeInPieces(old_pieces.ForReading(), payload, out_pieces.ForWriting(0),
                                 [](uint64_t) { return true; }),
                  DecodeStatus::kOk);
        EXPECT_TRUE(out_pieces.Joined() == contiguous);
    }
}

TEST(SadeltaCorrupt, InPiecesRefusesWhatTheContiguousDecodeRefuses) {
    const Program program = MakeProgram(16 << 10, 25);
    const Bytes old_data = ToBytes(program.bytes);
    const Bytes new_data = InsertCode(program, 2000, RandomBytes(200, 26));
    const Bytes payload = EncodeOrFail(old_data, new_data);
    const SeparatePieces old_pieces(old_data, 3, true);
    Bytes contiguous(new_data.size());
    for (size_t pos = 0; pos < payload.size(); ++pos) {
        Bytes altered = payload;
        // Flips the top bit of each payload byte in turn, which reaches the header as well as
        // every compressed stream.
        altered[pos] ^= 0x80;
        SeparatePieces out_pieces(Bytes(new_data.size()), 5, false);
        const DecodeStatus in_pieces =
            DecodeInPieces(old_pieces.ForReading(), altered, out_pieces.ForWriting(4),
                           [](uint64_t) { return true; });
        // Only the status is compared, because the output is unspecified after a refusal and every
        // fourth output piece is dropped anyway.
        ASSERT_EQ(in_pieces, DecodeInto(old_data, altered, contiguous)) << "byte " << pos;
    }
}

TEST(SadeltaCorrupt, RefusesWindowsAboveTheLimit) {
    // A stream that asks the decoder for an 8 MiB window.
    const Bytes stored = RandomBytes(5 << 20, 10, 4);
    const Bytes old_data;
    // zstd narrows the window to what a known input size needs, so a short input would stay within
    // the limit despite the higher setting. That is why `stored` has to be as large as 5 MiB.
    const Bytes packed = Compressed(stored, kWindowLog + 1);
    // There are no covers and the old file is empty, so the stored bytes alone make up the output
    // and the other streams keep size 0.
    PayloadHeader header{0, stored.size(), {}, {}};
    header.raw_sizes[kStoredBytes] = stored.size();
    header.packed_sizes[kStoredBytes] = packed.size();
    Bytes payload;
    PutHeader(payload, header);
    payload.insert(payload.end(), packed.begin(), packed.end());
    Bytes out(stored.size());
    EXPECT_EQ(DecodeInto(old_data, payload, out), DecodeStatus::kCorrupt);
}

TEST(SadeltaCorrupt, TruncatedOrAlteredPayloadsNeverPassForGood) {
    const Program program = MakeProgram(24 << 10, 11);
    const Bytes old_data = ToBytes(program.bytes);
    const Bytes new_data = InsertCode(program, 3000, RandomBytes(300, 12));
    const Bytes payload = EncodeOrFail(old_data, new_data);
    Bytes out(new_data.size());
    // Tries every shorter length, from the empty payload to one byte missing, so cuts fall inside
    // the header and inside each stream.
    for (size_t size = 0; size < payload.size(); ++size) {
        const Bytes cut(payload.begin(), payload.begin() + size);
        ASSERT_EQ(DecodeInto(old_data, cut, out), DecodeStatus::kCorrupt) << size;
    }
    Bytes longer = payload;
    // A single extra byte must be refused too: the payload has to end where the sizes in its
    // header say.
    longer.push_back(0);
    EXPECT_EQ(DecodeInto(old_data, longer, out), DecodeStatus::kCorrupt);
    for (size_t pos = 0; pos < payload.size(); ++pos) {
        // These flip the lowest bit, the highest bit and all eight.
        for (uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes altered = payload;
            altered[pos] ^= flip;
            const DecodeStatus status = DecodeInto(old_data, altered, out);
            // An alteration that still decodes must still give the new file.
            ASSERT_TRUE(status == DecodeStatus::kCorrupt ||
                        (status == DecodeStatus::kOk && out == new_data))
                << "byte " << pos << " ^ " << int{flip};
        }
    }
}

TEST(SadeltaDecode, TicksAtLeastEveryFourMebibytesAndCanBeCancelled) {
    const Bytes old_data = RandomBytes(3 << 20, 13, 32);
    // The new file is 3 MiB from the old file, 4 MiB of fresh bytes and the same 3 MiB again, so
    // ticks are checked over covers and over stored bytes.
    const Bytes new_data = Concat({old_data, RandomBytes(4 << 20, 14, 32), old_data});
    const Bytes payload = EncodeOrFail(old_data, new_data);

    std::vector<uint64_t> ticks;
    Bytes out(new_data.size());
    ASSERT_EQ(Decode(old_data, payload, out,
                     [&](uint64_t written) {
                         ticks.push_back(written);
                         return true;
                     }),
              DecodeStatus::kOk);
    EXPECT_TRUE(out == new_data);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back(), new_data.size());
    // Starting from 0 holds the first tick to the 4 MiB limit as well.
    uint64_t before = 0;
    for (uint64_t t : ticks) {
        EXPECT_GE(t, before);
        EXPECT_LE(t - before, uint64_t{4} << 20);
        before = t;
    }

    // Cancels at the first, a middle and the last tick; even the last, when all bytes are written,
    // must give kCancelled. The middle value needs at least two ticks, and 10 MiB in steps of at
    // most 4 MiB gives three or more.
    for (size_t stop_at : {size_t{1}, ticks.size() / 2, ticks.size()}) {
        size_t calls = 0;
        EXPECT_EQ(Decode(old_data, payload, out, [&](uint64_t) { return ++calls < stop_at; }),
                  DecodeStatus::kCancelled);
        // No call may follow the one that returned false.
        EXPECT_EQ(calls, stop_at);
    }
}

TEST(SuffixIndex, FindsTheLongestMatchLikeABruteForceSearch) {
    // A small alphabet gives long and repeated matches.
    const Bytes old_data = Concat({RandomBytes(3000, 15, 3), RandomBytes(2000, 16, 256)});
    const Bytes new_data = Concat({RandomBytes(500, 17, 3), Slice(old_data, 2500, 3500),
                                   RandomBytes(500, 18, 256), Bytes{old_data.back()}});
    // Matches in an index of two parts stay within one half of the old file.
    auto brute_force_length = [&](size_t at, int parts) {
        // With one part, `half` is the whole size and the cut disappears. With two, a match
        // starting at old offset 2400 stops at 2500, so it is at most 100 bytes long.
        const size_t half = parts == 2 ? old_data.size() / 2 : old_data.size();
        int64_t best = 0;
        for (size_t o = 0; o < old_data.size(); ++o) {
            const size_t end = o < half ? half : old_data.size();
            int64_t n = 0;
            while (o + n < end && at + n < new_data.size() && old_data[o + n] == new_data[at + n]) {
                ++n;
            }
            best = std::max(best, n);
        }
        return best;
    };
    for (const auto& [bucket_bytes, parts] : {std::pair{2, 1}, {3, 1}, {2, 2}, {3, 2}}) {
        SCOPED_TRACE(::testing::Message()
                     << bucket_bytes << "-byte buckets, " << parts << " parts");
        const SuffixIndex index(old_data, bucket_bytes, parts);
        // Each key is compared with all 5000 old offsets, so only every seventh start is tried,
        // 286 keys in all.
        for (size_t at = 0; at < new_data.size(); at += 7) {
            const std::span<const uint8_t> key(new_data.data() + at, new_data.size() - at);
            // Asked for a match near a place, the index still finds one as long.
            for (const int64_t near : {SuffixIndex::kAnywhere, int64_t{0}, int64_t{4999}}) {
                const Match m = index.LongestMatch(key, near);
                // Only the length is compared with the search, since several old positions can
                // share the longest match. The memcmp below then shows that the position returned
                // really matches.
                ASSERT_EQ(m.length, brute_force_length(at, parts)) << at << " near " << near;
                ASSERT_EQ(std::memcmp(old_data.data() + m.old_pos, key.data(), m.length), 0);
                // The filter may let through a key without a match, but it must not reject one
                // that has a match of kFilterLength or more. Only that direction is checked.
                if (m.length >= SuffixIndex::kFilterLength) {
                    ASSERT_TRUE(index.MayMatch(key)) << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace lumvex::sadelta
