// The old and the new file as the cover search compares them: along diagonals (old
// position minus new position), from one part of the new file. Internal to the sadelta
// library.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "engine/sadelta/payload_format.h"
#include "engine/sadelta/word_compare.h"

namespace lumvex::sadelta {

// Stands for "no diagonal": no match found yet, or stored bytes.
inline constexpr int64_t kNoDiagonal = std::numeric_limits<int64_t>::min() / 4;

// What covered bytes cost beyond agreeing: the fix-ups they need and the bytes that differ.
struct Changes {
    int64_t fixups = 0;
    int64_t different = 0;
};

// Of the eight bytes of an XOR of two words, those that are not zero, as bit k for byte k.
constexpr uint32_t DifferingBytes(uint64_t x) {
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    // Each byte is now 1 where the bytes differ, else 0; the multiplication gathers these
    // bits into the top byte.
    return static_cast<uint32_t>(((x & kLowBits) * 0x0102040810204080ull) >> 56);
}

// For eight bytes whose differing ones are the bits of the index: how many differ, how
// many fix-ups they need when none covers the first byte (each fix-up starting at the
// first differing byte it finds and covering kFixupWidth bytes), and where the last
// fix-up ends, counted from the first byte.
struct ByteFixups {
    uint8_t different;
    uint8_t count;
    uint8_t end;
};

inline constexpr std::array<ByteFixups, 256> kFixupsOfBytes = [] {
    std::array<ByteFixups, 256> table{};
    for (int bits = 0; bits < 256; ++bits) {
        ByteFixups& entry = table[bits];
        int covered = 0;
        for (int k = 0; k < 8; ++k) {
            if ((bits >> k & 1) == 0) {
                continue;
            }
            ++entry.different;
            if (k >= covered) {
                ++entry.count;
                covered = k + kFixupWidth;
                entry.end = static_cast<uint8_t>(covered);
            }
        }
    }
    return table;
}();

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
    // The fix-ups the `length` bytes from new_pos on need along the diagonal (all of them
    // in both files), when a fix-up already covers the bytes before fixup_end, and how
    // many of them differ; moves fixup_end to the end of the last fix-up.
    Changes CountChanges(int64_t new_pos, int64_t diagonal, int64_t length,
                         int64_t& fixup_end) const {
        const uint8_t* a = old_ + new_pos + diagonal;
        const uint8_t* b = new_ + new_pos;
        Changes changes;
        // Bytes before `covered` (from new_pos) need no fix-up of their own.
        int64_t covered = std::max<int64_t>(0, fixup_end - new_pos);
        int64_t i = 0;
        for (; i + 8 <= length; i += 8) {
            const uint64_t x = Load64(a + i) ^ Load64(b + i);
            if (x == 0) {
                continue;
            }
            uint32_t differ = DifferingBytes(x);
            changes.different += kFixupsOfBytes[differ].different;
            const int64_t skip = covered - i;
            if (skip >= 8) {
                continue;
            }
            if (skip > 0) {
                differ &= 0xFFu << skip;
            }
            const ByteFixups& fixups = kFixupsOfBytes[differ];
            if (fixups.count > 0) {
                changes.fixups += fixups.count;
                covered = i + fixups.end;
            }
        }
        for (; i < length; ++i) {
            if (a[i] == b[i]) {
                continue;
            }
            ++changes.different;
            if (i >= covered) {
                ++changes.fixups;
                covered = i + kFixupWidth;
            }
        }
        if (changes.fixups > 0) {
            fixup_end = new_pos + covered;
        }
        return changes;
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
