#include "tools/lumvex-pack/name_pattern.h"

#include <cstddef>
#include <optional>

namespace lumvex::pack {
namespace {

// Where a bracket expression starting at `pattern[open]` ends (just past its "]"), and
// whether it takes `c`; nullopt when it has no "]", and then "[" is an ordinary character.
struct BracketMatch {
    size_t end;
    bool takes;
};

std::optional<BracketMatch> MatchBracket(std::string_view pattern, size_t open, char c) {
    size_t at = open + 1;
    const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (negated) {
        ++at;
    }
    bool takes = false;
    bool first = true;
    while (at < pattern.size() && (first || pattern[at] != ']')) {
        first = false;
        const char low = pattern[at];
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            takes = takes || (low <= c && c <= pattern[at + 2]);
            at += 3;
        } else {
            takes = takes || low == c;
            ++at;
        }
    }
    if (at >= pattern.size()) {
        return std::nullopt;
    }
    return BracketMatch{at + 1, c != '/' && takes != negated};
}

}  // namespace

bool MatchesNamePattern(std::string_view pattern, std::string_view text) {
    size_t p = 0;
    size_t t = 0;
    // The last "*" seen and the text position it was tried at: where to resume when what
    // follows it fails (the classic backtracking of one star at a time).
    std::optional<size_t> star_p;
    size_t star_t = 0;
    while (t < text.size()) {
        bool step = false;
        if (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                star_p = ++p;
                star_t = t;
                continue;
            }
            if (c == '?') {
                step = text[t] != '/';
                p += step ? 1 : 0;
            } else if (c == '[') {
                if (const std::optional<BracketMatch> bracket = MatchBracket(pattern, p, text[t])) {
                    step = bracket->takes;
                    p = step ? bracket->end : p;
                } else {
                    step = text[t] == '[';
                    p += step ? 1 : 0;
                }
            } else {
                const bool escaped = c == '\\' && p + 1 < pattern.size();
                const char literal = escaped ? pattern[p + 1] : c;
                step = text[t] == literal;
                p += step ? (escaped ? 2 : 1) : 0;
            }
        }
        if (step) {
            ++t;
        } else if (star_p && text[star_t] != '/') {
            p = *star_p;  // the star takes one more character and what follows tries again
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace lumvex::pack
