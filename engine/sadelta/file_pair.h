// The old and the new file as the cover search compares them: along diagonals (old
// position minus new position), from one part of the new file. Internal to the sadelta
// library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <span>

#include "engine/sadelta/payload_format.h"
#include "engine/sadelta/word_compare.h"

namespace lumvex::sadelta {

// Stands for "no diagonal": no match found yet, or stored bytes.
inline constexpr int64_t kNoDiagonal = std::numeric_limits<int64_t>::min() / 4;

// The two files, seen from one part [begin, end) of the new file.
class FilePair {
  public:
    FilePair(std::span<const uint8_t> old_data, std::span<const uint8_t> new_data, int64_t begin,
             int64_t end)
        : old_(old_data.data()),
          new_(new_data.data()),
          old_size_(static_cast<int64_t>(old_data.size())),
          begin_(begin),
          end_(end) {}

    int64_t begin() const { return begin_; }
    int64_t end() const { return end_; }
    std::span<const uint8_t> NewFrom(int64_t pos) const {
        return {new_ + pos, static_cast<size_t>(end_ - pos)};
    }

    bool InOld(int64_t new_pos, int64_t diagonal) const {
        const int64_t o = new_pos + diagonal;
        return o >= 0 && o < old_size_;
    }
    bool Same(int64_t new_pos, int64_t diagonal) const {
        return InOld(new_pos, diagonal) && old_[new_pos + diagonal] == new_[new_pos];
    }
    // How many bytes from new_pos on (at most `limit`) agree along the diagonal.
    int64_t RunForward(int64_t new_pos, int64_t diagonal, int64_t limit) const {
        const int64_t o = new_pos + diagonal;
        if (o < 0 || o >= old_size_) {
            return 0;
        }
        limit = std::min({limit, end_ - new_pos, old_size_ - o});
        return AgreeingRun(old_ + o, new_ + new_pos, 0, limit);
    }
    // How many fix-ups the `length` bytes from new_pos on need along the diagonal (all of
    // them in both files), when a fix-up already covers the bytes before fixup_end;
    // moves fixup_end to the end of the last one.
    int64_t CountFixups(int64_t new_pos, int64_t diagonal, int64_t length,
                        int64_t& fixup_end) const {
        const uint8_t* a = old_ + new_pos + diagonal;
        const uint8_t* b = new_ + new_pos;
        int64_t count = 0;
        int64_t i = std::max<int64_t>(0, fixup_end - new_pos);
        while (i < length) {
            if (i + 8 <= length) {
                const uint64_t diff = Load64(a + i) ^ Load64(b + i);
                if (diff == 0) {
                    i += 8;
                    continue;
                }
                i += std::countr_zero(diff) / 8;
            } else if (a[i] == b[i]) {
                ++i;
                continue;
            }
            ++count;
            fixup_end = new_pos + i + kFixupWidth;
            i += kFixupWidth;
        }
        return count;
    }
    // How many of the `length` bytes from new_pos on differ along the diagonal, all of
    // which lie in both files.
    int64_t CountDifferent(int64_t new_pos, int64_t diagonal, int64_t length) const {
        const uint8_t* a = old_ + new_pos + diagonal;
        const uint8_t* b = new_ + new_pos;
        int64_t count = 0;
        int64_t i = 0;
        constexpr uint64_t kLowBits = 0x0101010101010101ull;
        for (; i + 8 <= length; i += 8) {
            uint64_t x = Load64(a + i) ^ Load64(b + i);
            x |= x >> 4;
            x |= x >> 2;
            x |= x >> 1;
            // Each byte is now 1 where the bytes differ, else 0; the multiplication adds
            // them up into the top byte, where std::popcount would be a library call on
            // processors the build does not assume to count bits.
            count += static_cast<int64_t>(((x & kLowBits) * kLowBits) >> 56);
        }
        for (; i < length; ++i) {
            count += a[i] != b[i];
        }
        return count;
    }
    // How many bytes before new_pos (at most `limit`) agree along the diagonal.
    int64_t RunBackward(int64_t new_pos, int64_t diagonal, int64_t limit) const {
        int64_t i = 0;
        while (i < limit && new_pos - i - 1 >= begin_ && Same(new_pos - i - 1, diagonal)) {
            ++i;
        }
        return i;
    }

  private:
    const uint8_t* old_;
    const uint8_t* new_;
    int64_t old_size_;
    int64_t begin_;
    int64_t end_;
};

}  // namespace lumvex::sadelta
