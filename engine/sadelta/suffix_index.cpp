#include "engine/sadelta/suffix_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "engine/bytes/bytes.h"
#include "engine/sadelta/word_compare.h"

namespace lumvex::sadelta {

namespace {

constexpr uint64_t kFilterMultiplier = 0x9E3779B97F4A7C15ull;

// The filter's hash of the kFilterLength bytes at `p`.
uint64_t FilterHash(const uint8_t* p) {
    return bytes::LoadLittleEndian(p, SuffixIndex::kFilterLength) * kFilterMultiplier;
}

// The same, in one load, where eight bytes may be read at `p`.
uint64_t FilterHashFast(const uint8_t* p) {
    constexpr uint64_t kMask = (uint64_t{1} << (8 * SuffixIndex::kFilterLength)) - 1;
    return (bytes::Load64(p) & kMask) * kFilterMultiplier;
}

// Old files above this size get three-byte buckets, which spare the binary search about
// eight steps at the cost of a 64 MiB table.
constexpr size_t kThreeByteBucketsFrom = size_t{1} << 24;

// Old files above this size are sorted as two halves on two threads, which takes about
// half the time for twice the searches.
constexpr size_t kTwoPartsFrom = size_t{1} << 25;

}  // namespace

SuffixIndex::SuffixIndex(std::span<const uint8_t> old_data, int bucket_bytes, int parts)
    : old_(old_data) {
    if (bucket_bytes == 0) {
        bucket_bytes = old_.size() >= kThreeByteBucketsFrom ? 3 : 2;
    }
    if (parts == 0) {
        parts = old_.size() >= kTwoPartsFrom ? 2 : 1;
    }
    const size_t half = old_.size() / 2;
    if (parts == 1) {
        parts_.emplace_back(old_, 0, bucket_bytes);
    } else {
        parts_.emplace_back(old_.first(half), 0, bucket_bytes);
        parts_.emplace_back(old_.subspan(half), static_cast<int64_t>(half), bucket_bytes);
    }
    AllocateFilter();
    // Suffix sorting takes a core per part. With one part the other thread does all the
    // rest; with two, each thread does the rest for its half.
    std::exception_ptr helper_failed;
    RegionLocks region_locks;
    std::thread helper([&] {
        try {
            if (parts_.size() == 2) {
                parts_[1].Sort();
                parts_[1].CountBuckets();
                FillFilter(half, old_.size(), region_locks);
            } else {
                parts_[0].CountBuckets();
                FillFilter(0, old_.size(), region_locks);
            }
        } catch (...) {
            helper_failed = std::current_exception();
        }
    });
    try {
        parts_[0].Sort();
        if (parts_.size() == 2) {
            parts_[0].CountBuckets();
            FillFilter(0, half, region_locks);
        }
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (helper_failed) {
        std::rethrow_exception(helper_failed);
    }
}

void SuffixIndex::Part::Sort() {
    const auto n = static_cast<int32_t>(text_.size());
    suffixes_.reset(new int32_t[n]);
    if (n > 0 && divsufsort(text_.data(), suffixes_.get(), n) != 0) {
        throw std::bad_alloc();  // its only failure on valid arguments
    }
}

void SuffixIndex::Part::CountBuckets() {
    const uint32_t buckets = 1u << (8 * bucket_bytes_);
    // Suffixes sorted by their bucket are sorted, so counting the buckets of all
    // positions tells where each bucket starts in the suffix array.
    bucket_start_.assign(buckets + 1, 0);
    const size_t n = text_.size();
    const uint32_t mask = buckets - 1;
    uint32_t key = 0;
    for (size_t i = 0; i < n + bucket_bytes_ - 1; ++i) {
        key = (key << 8 | (i < n ? text_[i] : 0)) & mask;
        if (i + 1 >= static_cast<size_t>(bucket_bytes_)) {
            ++bucket_start_[key + 1];
        }
    }
    for (uint32_t b = 0; b < buckets; ++b) {
        bucket_start_[b + 1] += bucket_start_[b];
    }
}

void SuffixIndex::AllocateFilter() {
    if (old_.size() < kFilterLength) {
        return;
    }
    // About eight bits per position, so few positions pass it by chance.
    const int bits = std::clamp(static_cast<int>(std::bit_width(old_.size() * 8 - 1)), 12, 31);
    filter_.assign((size_t{1} << bits) / 64, 0);
    filter_shift_ = 64 - bits;
}

void SuffixIndex::FillFilter(size_t begin, size_t end, RegionLocks& region_locks) {
    if (filter_.empty()) {
        return;
    }
    end = std::min(end, old_.size() - kFilterLength + 1);
    // The bits land at random in a table far larger than the caches. Sorting a chunk's
    // bits by their region first makes the writes land region by region instead.
    constexpr int kRegionBits = std::bit_width(kFilterRegions) - 1;
    static_assert(kFilterRegions == size_t{1} << kRegionBits);
    constexpr size_t kChunk = size_t{1} << 20;
    // Positions whose eight bytes lie inside the file are hashed in one load.
    const size_t fast_end = old_.size() >= 8 ? old_.size() - 7 : 0;
    const int region_shift = 64 - filter_shift_ - kRegionBits;
    // In a small filter a word holds bits of several regions, which then share a lock.
    const int lock_shift = std::max(0, 6 - region_shift);
    std::vector<uint32_t> bits(std::min(kChunk, end > begin ? end - begin : 0));
    std::vector<uint32_t> sorted(bits.size());
    std::array<size_t, (1 << kRegionBits) + 1> starts;
    for (size_t chunk = begin; chunk < end; chunk += kChunk) {
        const size_t count = std::min(kChunk, end - chunk);
        starts.fill(0);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* at = old_.data() + chunk + i;
            const uint64_t hash = chunk + i < fast_end ? FilterHashFast(at) : FilterHash(at);
            bits[i] = static_cast<uint32_t>(hash >> filter_shift_);
            ++starts[(bits[i] >> region_shift) + 1];
        }
        for (size_t r = 1; r < starts.size(); ++r) {
            starts[r] += starts[r - 1];
        }
        for (size_t i = 0; i < count; ++i) {
            sorted[starts[bits[i] >> region_shift]++] = bits[i];
        }
        // Another thread may fill other positions into the same words: each region's
        // words are written under that region's lock, a few hundred locks a chunk where
        // an atomic write a bit cost a locked instruction for every position.
        for (size_t r = 0; r + 1 < starts.size(); ++r) {
            const size_t from = r == 0 ? 0 : starts[r - 1];
            if (from == starts[r]) {
                continue;
            }
            std::lock_guard lock(region_locks[r >> lock_shift]);
            for (size_t i = from; i < starts[r]; ++i) {
                filter_[sorted[i] / 64] |= uint64_t{1} << (sorted[i] % 64);
            }
        }
    }
}

bool SuffixIndex::MayMatch(std::span<const uint8_t> key) const {
    if (key.size() < kFilterLength || filter_.empty()) {
        return true;
    }
    const uint64_t hash = key.size() >= 8 ? FilterHashFast(key.data()) : FilterHash(key.data());
    const uint64_t bit = hash >> filter_shift_;
    return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
}

int64_t SuffixIndex::Part::CommonPrefix(int32_t suffix, std::span<const uint8_t> key,
                                        int64_t from) const {
    const uint8_t* a = text_.data() + suffix;
    const uint8_t* b = key.data();
    const int64_t limit =
        std::min<int64_t>(static_cast<int64_t>(text_.size()) - suffix, key.size());
    return AgreeingRun(a, b, from, limit);
}

Match SuffixIndex::Part::LongestMatch(std::span<const uint8_t> key, int64_t near) const {
    if (key.empty() || text_.empty()) {
        return {};
    }
    // Narrow to the suffixes that share the longest possible start with the key.
    int32_t lo = 0;
    int32_t hi = 0;
    for (int len = std::min<int>(bucket_bytes_, static_cast<int>(key.size())); len >= 1; --len) {
        uint32_t prefix = 0;
        for (int i = 0; i < len; ++i) {
            prefix = prefix << 8 | key[i];
        }
        const int shift = 8 * (bucket_bytes_ - len);
        lo = bucket_start_[prefix << shift];
        hi = bucket_start_[(prefix + 1) << shift];
        if (lo < hi) {
            break;
        }
    }
    if (lo == hi) {
        return {};
    }
    // Binary search for where `key` would sit among the sorted suffixes, remembering how
    // much of it both ends of the range match; the longest match is at one of the ends.
    int32_t left = lo;
    int32_t right = hi - 1;
    int64_t left_common = CommonPrefix(suffixes_[left], key, 0);
    int64_t right_common = CommonPrefix(suffixes_[right], key, 0);
    const auto key_size = static_cast<int64_t>(key.size());
    const auto text_size = static_cast<int64_t>(text_.size());
    int32_t found = -1;
    int64_t length = 0;
    while (right - left > 1) {
        const int32_t mid = left + (right - left) / 2;
        const int32_t s = suffixes_[mid];
        const int64_t common = CommonPrefix(s, key, std::min(left_common, right_common));
        if (common == key_size) {
            found = mid;
            length = common;
            break;
        }
        if (s + common == text_size || text_[s + common] < key[common]) {
            left = mid;
            left_common = common;
        } else {
            right = mid;
            right_common = common;
        }
    }
    if (found < 0) {
        found = left_common >= right_common ? left : right;
        length = std::max(left_common, right_common);
    }
    if (near != kAnywhere && length > 0) {
        const int32_t nearest = NearestAmongEqual(found, length, key, near);
        if (nearest != found) {
            found = nearest;
            length = CommonPrefix(suffixes_[found], key, 0);
        }
    }
    return {offset_ + suffixes_[found], length};
}

int32_t SuffixIndex::Part::NearestAmongEqual(int32_t found, int64_t length,
                                             std::span<const uint8_t> key, int64_t near) const {
    // Suffixes that share a prefix with the key sort next to each other, so the others
    // that match as long lie on either side of `found`; a few on each side are looked at.
    constexpr int32_t kLookAround = 8;
    const std::span<const uint8_t> wanted = key.first(std::min(length, kLongEnough));
    const auto wanted_size = static_cast<int64_t>(wanted.size());
    const auto distance = [&](int32_t rank) { return std::abs(offset_ + suffixes_[rank] - near); };
    int32_t best = found;
    const auto n = static_cast<int32_t>(text_.size());
    for (const int step : {-1, 1}) {
        for (int32_t rank = found + step, seen = 0; rank >= 0 && rank < n && seen < kLookAround;
             rank += step, ++seen) {
            if (CommonPrefix(suffixes_[rank], wanted, 0) < wanted_size) {
                break;
            }
            if (distance(rank) < distance(best)) {
                best = rank;
            }
        }
    }
    return best;
}

Match SuffixIndex::LongestMatch(std::span<const uint8_t> key, int64_t near) const {
    Match best;
    const auto longer = [&](const Match& m) {
        if (near == kAnywhere || std::min(m.length, best.length) < kLongEnough) {
            return m.length > best.length;
        }
        return std::abs(m.old_pos - near) < std::abs(best.old_pos - near);
    };
    for (const Part& part : parts_) {
        const Match m = part.LongestMatch(key, near);
        if (longer(m)) {
            best = m;
        }
    }
    return best;
}

}  // namespace lumvex::sadelta
