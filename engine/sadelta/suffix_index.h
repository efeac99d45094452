// The index of the old file that the delta encoder searches: suffix arrays (built by
// libdivsufsort) for longest matches, and a bit filter that rules out most positions
// where no match of kFilterLength bytes exists without touching them.
// Internal to the sadelta library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lumvex::sadelta {

// Where a piece of the new file also occurs in the old file.
struct Match {
    int64_t old_pos = 0;
    int64_t length = 0;
};

class SuffixIndex {
  public:
    // Bytes hashed per filter entry: the shortest match the filter can rule out.
    static constexpr int64_t kFilterLength = 6;
    static_assert(kFilterLength <= 8, "hashed as one 64-bit word");

    // Builds the index over `old_data` (below 2^31 bytes), which must outlive it, on two
    // threads. A large old file is indexed as two halves sorted at the same time; a
    // match then never runs from one half into the other. `bucket_bytes` (2 or 3) only
    // changes the speed; `parts` (1 or 2) the speed and where matches may run; 0
    // chooses by size.
    explicit SuffixIndex(std::span<const uint8_t> old_data, int bucket_bytes = 0, int parts = 0);

    // False only when no kFilterLength bytes of the old file equal key[0, kFilterLength);
    // true otherwise, and (rarely) true regardless.
    bool MayMatch(std::span<const uint8_t> key) const;

    // No preference where a match lies.
    static constexpr int64_t kAnywhere = -1;
    // Matches at least this long count as equally long when the nearest is chosen.
    static constexpr int64_t kLongEnough = 4096;

    // The longest prefix of `key` that occurs in the old file (within one part), and
    // one place where it does. Length 0 when not even the first byte occurs. With
    // `near` (an old position), of the places that hold a prefix this long (or at least
    // kLongEnough bytes of it) and sort next to each other in the index, the one nearest
    // to `near`: a file that holds the same content twice then gives its matches in the
    // copy the encoder was already reading, whose position costs less to name.
    Match LongestMatch(std::span<const uint8_t> key, int64_t near = kAnywhere) const;

  private:
    // A suffix array over old[offset, offset + text.size()).
    class Part {
      public:
        Part(std::span<const uint8_t> text, int64_t offset, int bucket_bytes)
            : text_(text), offset_(offset), bucket_bytes_(bucket_bytes) {}
        void Sort();
        void CountBuckets();
        Match LongestMatch(std::span<const uint8_t> key, int64_t near) const;

      private:
        // Of the suffixes next to rank `found` in the array that share at least
        // `length` bytes with `key`, the rank of the one nearest to old position `near`.
        int32_t NearestAmongEqual(int32_t found, int64_t length, std::span<const uint8_t> key,
                                  int64_t near) const;
        int64_t CommonPrefix(int32_t suffix, std::span<const uint8_t> key, int64_t from) const;

        std::span<const uint8_t> text_;
        int64_t offset_;
        std::unique_ptr<int32_t[]> suffixes_;  // left uninitialised for the sort to fill
        // The leading bucket_bytes_ bytes of a suffix, read big-endian, are its bucket;
        // bucket_start_[b] is the rank of the first suffix in bucket b or above. A suffix
        // shorter than that is padded with zero bytes, which still sorts it first.
        int bucket_bytes_;
        std::vector<int32_t> bucket_start_;
    };

    // The filter is written region by region (its words split into kFilterRegions equal
    // stretches), each under its own lock while it is being filled.
    static constexpr size_t kFilterRegions = 256;
    using RegionLocks = std::array<std::mutex, kFilterRegions>;

    void AllocateFilter();
    // Sets the filter bits of the positions in [begin, end); safe on two threads at once
    // when both pass the same `region_locks`.
    void FillFilter(size_t begin, size_t end, RegionLocks& region_locks);

    std::span<const uint8_t> old_;
    std::vector<Part> parts_;
    std::vector<uint64_t> filter_;
    int filter_shift_ = 64;
};

}  // namespace lumvex::sadelta
