#include "engine/sadelta/suffix_index.h"

#include <divsufsort.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

namespace lumvex::sadelta {

namespace {

uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t FilterHash(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, SuffixIndex::kFilterLength);
    return v * 0x9E3779B97F4A7C15ull;
}

// Old files above this size get three-byte buckets, which spare the binary search about
// eight steps at the cost of a 64 MiB table.
constexpr size_t kThreeByteBucketsFrom = size_t{1} << 24;

}  // namespace

SuffixIndex::SuffixIndex(std::span<const uint8_t> old_data, int bucket_bytes)
    : old_(old_data),
      bucket_bytes_(bucket_bytes != 0                          ? bucket_bytes
                    : old_data.size() >= kThreeByteBucketsFrom ? 3
                                                               : 2) {
    // The suffix sort takes one core; the rest needs only the old bytes and takes the other.
    bool helper_ok = true;
    std::thread helper([this, &helper_ok] {
        try {
            BuildBuckets();
            BuildFilter();
        } catch (const std::bad_alloc&) {
            helper_ok = false;
        }
    });
    try {
        BuildSuffixArray();
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
    if (!helper_ok) {
        throw std::bad_alloc();
    }
}

void SuffixIndex::BuildSuffixArray() {
    const auto n = static_cast<int32_t>(old_.size());
    suffixes_.reset(new int32_t[n]);
    if (n > 0 && divsufsort(old_.data(), suffixes_.get(), n) != 0) {
        throw std::bad_alloc();  // its only failure on valid arguments
    }
}

void SuffixIndex::BuildBuckets() {
    const uint32_t buckets = 1u << (8 * bucket_bytes_);
    // Suffixes sorted by their bucket are sorted, so counting the buckets of all
    // positions tells where each bucket starts in the suffix array.
    bucket_start_.assign(buckets + 1, 0);
    const size_t n = old_.size();
    const uint32_t mask = buckets - 1;
    uint32_t key = 0;
    for (size_t i = 0; i < n + bucket_bytes_ - 1; ++i) {
        key = (key << 8 | (i < n ? old_[i] : 0)) & mask;
        if (i + 1 >= static_cast<size_t>(bucket_bytes_)) {
            ++bucket_start_[key + 1];
        }
    }
    for (uint32_t b = 0; b < buckets; ++b) {
        bucket_start_[b + 1] += bucket_start_[b];
    }
}

void SuffixIndex::BuildFilter() {
    if (old_.size() < kFilterLength) {
        return;
    }
    // About eight bits per position, so few positions pass it by chance.
    const int bits = std::clamp(static_cast<int>(std::bit_width(old_.size() * 8 - 1)), 12, 31);
    filter_.assign((size_t{1} << bits) / 64, 0);
    filter_shift_ = 64 - bits;
    const uint8_t* p = old_.data();
    const size_t count = old_.size() - kFilterLength + 1;
    // The bits land at random: hashing a few positions ahead and prefetching their words
    // lets the cache misses overlap.
    constexpr size_t kAhead = 16;
    uint64_t ahead[kAhead];
    for (size_t i = 0; i < std::min(count, kAhead); ++i) {
        ahead[i] = FilterHash(p + i) >> filter_shift_;
        __builtin_prefetch(&filter_[ahead[i] / 64], 1);
    }
    for (size_t i = 0; i < count; ++i) {
        const uint64_t bit = ahead[i % kAhead];
        if (i + kAhead < count) {
            const uint64_t next = FilterHash(p + i + kAhead) >> filter_shift_;
            __builtin_prefetch(&filter_[next / 64], 1);
            ahead[i % kAhead] = next;
        }
        filter_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
}

bool SuffixIndex::MayMatch(std::span<const uint8_t> key) const {
    if (key.size() < kFilterLength || filter_.empty()) {
        return true;
    }
    const uint64_t bit = FilterHash(key.data()) >> filter_shift_;
    return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
}

int64_t SuffixIndex::CommonPrefix(int32_t suffix, std::span<const uint8_t> key,
                                  int64_t from) const {
    const uint8_t* a = old_.data() + suffix;
    const uint8_t* b = key.data();
    const int64_t limit = std::min<int64_t>(static_cast<int64_t>(old_.size()) - suffix, key.size());
    int64_t i = from;
    while (i + 8 <= limit) {
        const uint64_t diff = Load64(a + i) ^ Load64(b + i);
        if (diff != 0) {
            return i + std::countr_zero(diff) / 8;
        }
        i += 8;
    }
    while (i < limit && a[i] == b[i]) {
        ++i;
    }
    return i;
}

Match SuffixIndex::LongestMatch(std::span<const uint8_t> key) const {
    if (key.empty() || old_.empty()) {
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
    const auto old_size = static_cast<int64_t>(old_.size());
    while (right - left > 1) {
        const int32_t mid = left + (right - left) / 2;
        const int32_t s = suffixes_[mid];
        const int64_t common = CommonPrefix(s, key, std::min(left_common, right_common));
        if (common == key_size) {
            return {s, common};
        }
        if (s + common == old_size || old_[s + common] < key[common]) {
            left = mid;
            left_common = common;
        } else {
            right = mid;
            right_common = common;
        }
    }
    return left_common >= right_common ? Match{suffixes_[left], left_common}
                                       : Match{suffixes_[right], right_common};
}

}  // namespace lumvex::sadelta
