#include "engine/delta/delta.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "engine/delta/encode.h"
#include "engine/delta/segmented.h"

namespace lumvex::delta {
namespace {

std::vector<uint8_t> Random(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    return bytes;
}

std::vector<uint8_t> Edited(std::vector<uint8_t> bytes) {
    for (size_t at = 100; at < bytes.size(); at += bytes.size() / 7 + 1) {
        bytes[at] ^= 0xff;
    }
    bytes.insert(bytes.begin() + bytes.size() / 2, {'n', 'e', 'w'});
    return bytes;
}

// Cuts small files into many segments, so the segmented method shows its work on
// inputs of a few MiB instead of several GiB.
constexpr segmented::Limits kSmallSegments{256 << 10, 256 << 10, 0, 10, 256, true};

// The method's encoder; the segmented one with small segments.
std::optional<std::vector<uint8_t>> Encode(const Method& method, std::span<const uint8_t> old_data,
                                           std::span<const uint8_t> new_data, int level = 3,
                                           MethodId solid_inner = MethodId::kSuffixArray) {
    if (method.id == MethodId::kSegmented) {
        return segmented::Encode(old_data, new_data, {level}, kSmallSegments);
    }
    return delta::Encode(method.id, old_data, new_data, {level, solid_inner});
}

// The payload as the method hands it to a sink, gathered again (for the segmented method,
// the table it returns followed by what the sink took).
std::optional<std::vector<uint8_t>> Streamed(const Method& method,
                                             std::span<const uint8_t> old_data,
                                             std::span<const uint8_t> new_data) {
    std::vector<uint8_t> body;
    const Sink sink = [&body](std::span<const uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
    };
    if (method.id == MethodId::kSegmented) {
        auto table = segmented::EncodeTo(old_data, new_data, {3}, kSmallSegments, sink);
        if (table) {
            table->insert(table->end(), body.begin(), body.end());
        }
        return table;
    }
    const auto size = EncodeTo(method.id, old_data, new_data, {3}, sink);
    if (!size || *size != body.size()) {
        return std::nullopt;
    }
    return body;
}

TEST(DeltaTest, EveryMethodRoundTrips) {
    const auto big = Random(5 << 20, 1);
    const struct {
        const char* name;
        std::vector<uint8_t> old_data;
        std::vector<uint8_t> new_data;
    } cases[] = {
        {"both empty", {}, {}},
        {"new empty", Random(1000, 2), {}},
        {"old empty", {}, Random(1000, 3)},
        {"identical", Random(70000, 4), Random(70000, 4)},
        {"edited", Random(70000, 5), Edited(Random(70000, 5))},
        {"unrelated", Random(5000, 6), Random(9000, 7)},
        {"several MiB", big, Edited(big)},
    };
    // The solid method with each of its inner methods.
    std::vector<std::pair<const Method*, MethodId>> variants;
    for (const Method& method : Methods()) {
        variants.emplace_back(&method, MethodId::kSuffixArray);
        if (method.grouped) {
            variants.emplace_back(&method, MethodId::kZstdPrefix);
        }
    }
    for (const auto& [method_ptr, inner] : variants) {
        const Method& method = *method_ptr;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(method.name) + " " + std::to_string(static_cast<int>(inner)) +
                         ": " + c.name);
            const auto payload = Encode(method, c.old_data, c.new_data, 3, inner);
            ASSERT_TRUE(payload);
            if (!method.grouped) {
                // Streamed to a sink, the payload is the same bytes.
                EXPECT_TRUE(Streamed(method, c.old_data, c.new_data) == payload);
            }
            EXPECT_TRUE(method.can_make(*payload, c.old_data.size(), c.new_data.size()));
            std::vector<uint8_t> out(c.new_data.size());
            uint64_t last_tick = 0;
            uint64_t widest_gap = 0;
            const auto status = method.decode(c.old_data, *payload, out, [&](uint64_t written) {
                widest_gap = std::max(widest_gap, written - last_tick);
                last_tick = written;
                return true;
            });
            EXPECT_EQ(status, DecodeStatus::kOk);
            EXPECT_EQ(out, c.new_data);
            EXPECT_LE(std::max(widest_gap, c.new_data.size() - last_tick), 4u << 20);
        }
    }
}

// A sink that takes no more stops the encoding, which then has no payload.
TEST(DeltaTest, ASinkThatStopsEndsTheEncoding) {
    const auto old_data = Random(3 << 20, 11);
    const auto new_data = Edited(old_data);
    int calls = 0;
    const Sink full = [&calls](std::span<const uint8_t>) {
        ++calls;
        return false;
    };
    for (const MethodId id : {MethodId::kZstdFull, MethodId::kZstdPrefix, MethodId::kSuffixArray}) {
        SCOPED_TRACE(static_cast<int>(id));
        calls = 0;
        EXPECT_FALSE(EncodeTo(id, old_data, new_data, {3}, full));
        EXPECT_EQ(calls, 1);
    }
    calls = 0;
    EXPECT_FALSE(segmented::EncodeTo(old_data, new_data, {3}, kSmallSegments, full));
    EXPECT_EQ(calls, 1);
}

TEST(DeltaTest, ThePrefixMethodPaysLittleForWhatTheOldFileHolds) {
    const auto old_data = Random(1 << 20, 8);
    const auto new_data = Edited(old_data);
    const auto prefix = FindMethod(static_cast<uint8_t>(MethodId::kZstdPrefix));
    const auto full = FindMethod(static_cast<uint8_t>(MethodId::kZstdFull));
    ASSERT_TRUE(prefix && full);
    EXPECT_LT(delta::Encode(prefix->id, old_data, new_data, {3})->size(), 1000u);
    EXPECT_GT(delta::Encode(full->id, old_data, new_data, {3})->size(), 1000000u);
    EXPECT_EQ(FindMethod(0), nullptr);
    EXPECT_EQ(FindMethod(7), nullptr);
    EXPECT_EQ(MethodName(5), "solid");
    EXPECT_EQ(MethodName(6), "in-place");
    EXPECT_EQ(MethodName(7), "unknown");
}

TEST(DeltaTest, TheSizeBoundHoldsForTheMostCompressibleContent) {
    // Zeros, against zeros for the prefix method: the best ratio zstd reaches.
    const std::vector<uint8_t> zeros(64 << 20, 0);
    for (const Method& method : Methods()) {
        for (const int level : {1, 19}) {
            SCOPED_TRACE(std::string(method.name) + " level " + std::to_string(level));
            const auto payload = Encode(method, zeros, zeros, level);
            ASSERT_TRUE(payload);
            const uint8_t id = static_cast<uint8_t>(method.id);
            EXPECT_TRUE(CanDecodeTo(id, *payload, zeros.size(), zeros.size()));
            EXPECT_FALSE(CanDecodeTo(id, *payload, zeros.size(), payload->size() * 32768 + 1));
        }
    }
    const std::vector<uint8_t> nothing;
    EXPECT_TRUE(CanDecodeTo(1, nothing, 0, 0));
    EXPECT_FALSE(CanDecodeTo(1, nothing, 0, 1));
    EXPECT_TRUE(CanDecodeTo(200, nothing, 0, ~uint64_t{0}))
        << "an unknown method is refused elsewhere";
}

// The suffix-array method's bound is exact: covers no longer than the old file and
// stored bytes that add up to the new size, whatever its streams expand to.
TEST(DeltaTest, TheSuffixArrayBoundIsTheSizeItsCoversMake) {
    const std::vector<uint8_t> old_data(1 << 20, 7);
    std::vector<uint8_t> new_data = old_data;
    new_data.insert(new_data.begin() + 1000, 5000, 9);
    const Method* method = FindMethod(static_cast<uint8_t>(MethodId::kSuffixArray));
    const auto payload = delta::Encode(method->id, old_data, new_data, {});
    ASSERT_TRUE(payload);
    EXPECT_TRUE(method->can_make(*payload, old_data.size(), new_data.size()));
    for (const auto& [old_size, new_size] :
         std::vector<std::pair<uint64_t, uint64_t>>{{old_data.size(), new_data.size() + 1},
                                                    {old_data.size(), new_data.size() - 1},
                                                    {old_data.size(), uint64_t{60} << 30},
                                                    {old_data.size() - 1, new_data.size()},
                                                    {0, new_data.size()}}) {
        EXPECT_FALSE(method->can_make(*payload, old_size, new_size)) << old_size << " " << new_size;
    }
    std::vector<uint8_t> cut(payload->begin(), payload->end() - 1);
    EXPECT_FALSE(method->can_make(cut, old_data.size(), new_data.size()));
}

TEST(DeltaTest, BadPayloadsAndCancelsAreTold) {
    const auto old_data = Random(3 << 20, 9);
    const auto new_data = Edited(old_data);
    for (const Method& method : Methods()) {
        SCOPED_TRACE(method.name);
        const auto payload = *Encode(method, old_data, new_data);
        const auto go_on = [](uint64_t) { return true; };
        std::vector<uint8_t> out(new_data.size());
        std::vector<uint8_t> truncated(payload.begin(), payload.end() - 1);
        EXPECT_EQ(method.decode(old_data, truncated, out, go_on), DecodeStatus::kCorrupt);
        std::vector<uint8_t> too_small(new_data.size() - 1);
        EXPECT_EQ(method.decode(old_data, payload, too_small, go_on), DecodeStatus::kCorrupt);
        std::vector<uint8_t> too_large(new_data.size() + 1);
        EXPECT_EQ(method.decode(old_data, payload, too_large, go_on), DecodeStatus::kCorrupt);
        std::vector<uint8_t> garbage = Random(payload.size(), 10);
        EXPECT_EQ(method.decode(old_data, garbage, out, go_on), DecodeStatus::kCorrupt);
        int ticks = 0;
        EXPECT_EQ(method.decode(old_data, payload, out, [&](uint64_t) { return ++ticks < 2; }),
                  DecodeStatus::kCancelled);
        EXPECT_EQ(ticks, 2);
        if (method.grouped) {
            // Only methods 2 and 3 make a group's content; none at all is no payload.
            for (const uint8_t inner : {uint8_t{0}, uint8_t{1}, uint8_t{4}, uint8_t{5}}) {
                std::vector<uint8_t> other = payload;
                other[0] = inner;
                EXPECT_EQ(method.decode(old_data, other, out, go_on), DecodeStatus::kCorrupt);
                EXPECT_FALSE(method.can_make(other, old_data.size(), new_data.size()));
            }
            EXPECT_EQ(method.decode(old_data, {}, out, go_on), DecodeStatus::kCorrupt);
            EXPECT_FALSE(method.can_make({}, old_data.size(), new_data.size()));
        }
    }
}

// A game archive of assets: one replaced, one inserted (shifting all that follows), one
// removed, one changed in place. Each costs about what it costs in a small file, and
// unchanged stretches, shifted or not, are copied.
TEST(DeltaTest, TheSegmentedMethodPaysForWhatChangedOnly) {
    constexpr size_t kAsset = 64 << 10;
    std::vector<std::vector<uint8_t>> assets;
    for (unsigned i = 0; i < 64; ++i) {
        assets.push_back(Random(kAsset, 100 + i));
    }
    const auto join = [](const std::vector<std::vector<uint8_t>>& parts) {
        std::vector<uint8_t> out;
        for (const auto& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    auto changed = assets;
    changed[5] = Random(kAsset, 500);                           // replaced
    changed.insert(changed.begin() + 20, Random(kAsset, 501));  // inserted
    changed.erase(changed.begin() + 40);                        // removed
    changed[50][1000] ^= 1;                                     // changed in place
    const auto old_data = join(assets);
    const auto new_data = join(changed);

    const Method* method = FindMethod(static_cast<uint8_t>(MethodId::kSegmented));
    ASSERT_TRUE(method);
    EXPECT_FALSE(delta::Encode(method->id, old_data, new_data, {3}))
        << "small files go to other methods";
    const auto payload = segmented::Encode(old_data, new_data, {3}, kSmallSegments);
    ASSERT_TRUE(payload);
    // Two new assets of random bytes, and little besides.
    EXPECT_LT(payload->size(), 2 * kAsset + (kAsset / 2)) << payload->size();
    std::vector<uint8_t> out(new_data.size());
    ASSERT_EQ(method->decode(old_data, *payload, out, [](uint64_t) { return true; }),
              DecodeStatus::kOk);
    EXPECT_EQ(out, new_data);

    // The bound is exact: the segments fill the declared size from inside the base.
    EXPECT_TRUE(method->can_make(*payload, old_data.size(), new_data.size()));
    EXPECT_FALSE(method->can_make(*payload, old_data.size(), new_data.size() + 1));
    EXPECT_FALSE(method->can_make(*payload, old_data.size(), new_data.size() - 1));
    EXPECT_FALSE(method->can_make(*payload, old_data.size() / 2, new_data.size()));
    // Damaged tables and payloads are told, never read or written out of bounds.
    for (size_t at = 0; at < payload->size(); at += payload->size() / 97 + 1) {
        auto damaged = *payload;
        damaged[at] ^= 0x5a;
        const auto status = method->decode(old_data, damaged, out, [](uint64_t) { return true; });
        if (status == DecodeStatus::kOk) {
            EXPECT_TRUE(method->can_make(damaged, old_data.size(), new_data.size()));
        }
    }
}

// Decoding into a sink hands over what Decode writes into a span, in order, in pieces, and
// says which stretches of the old data it is about to read; a sink or a tick can stop it.
TEST(DeltaTest, TheSegmentedMethodDecodesPieceByPieceIntoASink) {
    const auto old_data = Random(2 << 20, 7);
    std::vector<uint8_t> new_data(old_data.begin(), old_data.begin() + (700 << 10));
    const auto inserted = Random(100 << 10, 8);
    new_data.insert(new_data.end(), inserted.begin(), inserted.end());
    new_data.insert(new_data.end(), old_data.begin() + (700 << 10), old_data.end());
    new_data = Edited(std::move(new_data));
    const auto payload = segmented::Encode(old_data, new_data, {3}, kSmallSegments);
    ASSERT_TRUE(payload);
    const auto largest =
        segmented::LargestDecodedSegment(*payload, old_data.size(), new_data.size());
    ASSERT_TRUE(largest);
    EXPECT_GT(*largest, 0u);
    EXPECT_LE(*largest, kSmallSegments.segment);
    EXPECT_FALSE(segmented::LargestDecodedSegment(*payload, old_data.size(), new_data.size() + 1));

    // Every piece handed over, and every tick, up to `stop_after` pieces.
    struct Run {
        DecodeStatus status;
        std::vector<uint8_t> content;
        size_t pieces = 0;
        uint64_t last_tick = 0;
        bool ticks_in_order = true;
        bool stretches_inside = true;
    };
    const auto run = [&](const std::vector<uint8_t>& payload_bytes, size_t stop_after,
                         uint64_t stop_at_tick) {
        Run r;
        r.status = segmented::DecodeTo(
            old_data, payload_bytes, new_data.size(),
            [&](std::span<const uint8_t> piece) {
                EXPECT_FALSE(piece.empty());
                EXPECT_LE(piece.size(), size_t{4} << 20);
                r.content.insert(r.content.end(), piece.begin(), piece.end());
                return ++r.pieces < stop_after;
            },
            [&](uint64_t made) {
                r.ticks_in_order = r.ticks_in_order && made >= r.last_tick;
                r.last_tick = made;
                return made < stop_at_tick;
            },
            [&](uint64_t offset, uint64_t size) {
                r.stretches_inside = r.stretches_inside && offset <= old_data.size() &&
                                     size <= old_data.size() - offset;
            });
        return r;
    };
    const Run whole = run(*payload, SIZE_MAX, UINT64_MAX);
    ASSERT_EQ(whole.status, DecodeStatus::kOk);
    EXPECT_EQ(whole.content, new_data);
    EXPECT_GT(whole.pieces, 1u);
    EXPECT_EQ(whole.last_tick, new_data.size());
    EXPECT_TRUE(whole.ticks_in_order);
    EXPECT_TRUE(whole.stretches_inside);

    const Run sink_stops = run(*payload, 2, UINT64_MAX);
    EXPECT_EQ(sink_stops.status, DecodeStatus::kCancelled);
    EXPECT_EQ(sink_stops.pieces, 2u);
    const Run tick_stops = run(*payload, SIZE_MAX, new_data.size() / 2);
    EXPECT_EQ(tick_stops.status, DecodeStatus::kCancelled);
    EXPECT_LT(tick_stops.content.size(), new_data.size());

    // A damaged payload hands over no more than the declared size, and all of it only
    // when it says it made it.
    for (size_t at = 0; at < payload->size(); at += payload->size() / 97 + 1) {
        auto damaged = *payload;
        damaged[at] ^= 0x5a;
        const Run r = run(damaged, SIZE_MAX, UINT64_MAX);
        EXPECT_LE(r.content.size(), new_data.size());
        EXPECT_TRUE(r.stretches_inside);
        if (r.status == DecodeStatus::kOk) {
            EXPECT_EQ(r.content.size(), new_data.size());
        }
    }
}

}  // namespace
}  // namespace lumvex::delta
