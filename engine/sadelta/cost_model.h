// What the cover search counts an encoding to cost. Internal to the sadelta library.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "engine/sadelta/file_pair.h"

namespace lumvex::sadelta {

// Costs no encoding reaches: a state that cannot go on.
inline constexpr int64_t kInfinite = std::numeric_limits<int64_t>::max() / 4;

// What the choices cost, in sixteenths of a bit of compressed payload: rough averages
// measured on executables and libraries. Only their proportions matter. The encoder
// calibrates `literal` on each file when the stored bytes it packed cost clearly more or
// less than this (encode.cpp).
struct CostModel {
    int64_t fixup = 6 * 16;            // starting a fix-up of changed covered bytes
    int64_t mismatch = 4 * 16;         // a covered byte that differs from its old byte
    int64_t literal = 56;              // a byte stored as it is (3.5 bits)
    int64_t cover = 32 * 16;           // starting a cover: its two lengths
    int64_t literal_run = 2 * 16;      // starting a run of stored bytes
    int64_t repeat_diagonal = 2 * 16;  // a cover back on the diagonal before the last
    int64_t diagonal_base = 4 * 16;    // a cover elsewhere: this plus a bit per bit of distance
    int64_t min_entry_run = 4;         // shortest agreeing run a cover may start with

    // Starting a cover along `diagonal` after an encoding whose last cover ran along
    // `last` (kNoDiagonal when there was none) and the one before it along `before_last`.
    int64_t EntryCost(int64_t last, int64_t before_last, int64_t diagonal) const {
        if (last == kNoDiagonal) {
            return cover + diagonal_base + 16 * 32;
        }
        if (diagonal == before_last) {
            return cover + repeat_diagonal;
        }
        const auto distance = static_cast<uint64_t>(std::abs(diagonal - last));
        return cover + diagonal_base + 16 * std::bit_width(distance);
    }
};

}  // namespace lumvex::sadelta
