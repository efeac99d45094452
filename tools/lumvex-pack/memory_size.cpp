/*
 * Turns a size typed by the operator into bytes. ParseSize takes off the suffix, reads the digits
 * and shifts, refusing overflow at both steps; ParseMemorySize adds a lower limit to its result.
 */
#include "tools/lumvex-pack/memory_size.h"

#include <cctype>
#include <limits>

namespace lumvex::pack {

namespace {

constexpr const char* kNotASize = "not a size: give bytes, or a number followed by K, M or G";

// The power of two a suffix stands for, or -1 when the character is not one.
int SuffixShift(char suffix) {
    switch (std::toupper(static_cast<unsigned char>(suffix))) {
        case 'K':
            return 10;
        case 'M':
            return 20;
        case 'G':
            return 30;
        default:
            return -1;
    }
}

}  // namespace

std::optional<uint64_t> ParseSize(std::string_view text, std::string* error) {
    int shift = 0;
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text.back())) == 0) {
        shift = SuffixShift(text.back());
        text.remove_suffix(1);
    }
    // Catches empty text, an unknown suffix, and a suffix alone: "K" is empty once its letter is
    // removed.
    if (text.empty() || shift < 0) {
        *error = kNotASize;
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            *error = kNotASize;
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, as unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the maximum and 6 is
        // refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            *error = "too large";
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    // The shift must not lose high bits: 17179869183G still fits, 17179869184G does not.
    if (value > (std::numeric_limits<uint64_t>::max() >> shift)) {
        *error = "too large";
        return std::nullopt;
    }
    return value << shift;
}

std::optional<uint64_t> ParseMemorySize(std::string_view text, std::string* error) {
    const std::optional<uint64_t> value = ParseSize(text, error);
    if (value && *value < kSmallestMakeMemory) {
        *error = "at least 256M is needed";
        return std::nullopt;
    }
    return value;
}

}  // namespace lumvex::pack
