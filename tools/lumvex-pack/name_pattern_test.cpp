/*
 * Checks MatchesNamePattern against a table of patterns, texts and expected answers, covering
 * stars, single characters, brackets, escapes and the rule that no wildcard crosses "/".
 */
#include "tools/lumvex-pack/name_pattern.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumvex::pack {
namespace {

// One row of the table. A row such as "a*c" against "abcbc" tests the retry: the first "c" uses up
// the pattern while text remains, so the star must take more characters until the last "c"
// matches.
struct PatternCase {
    std::string_view pattern;
    std::string_view text;
    bool matches;
};

// What fnmatch with FNM_PATHNAME answers, which the patterns of --exclude followed
// before they were matched the same way on every platform.
constexpr PatternCase kCases[] = {
    {"logs", "logs", true},
    {"logs", "log", false},
    {"logs", "logs2", false},
    {"*.bak", "save.bak", true},
    {"*.bak", "save.bak.old", false},
    {"*", "", true},
    {"*", "anything", true},
    {"*", "a/b", false},
    {"data/*.txt", "data/old.txt", true},
    {"data/*.txt", "data/sub/old.txt", false},
    {"data/*", "data/", true},
    {"*/*.txt", "data/old.txt", true},
    {"a*b*c", "aXXbYYc", true},
    {"a*b*c", "aXXbYY", false},
    {"a*c", "abcbc", true},
    {"?", "a", true},
    {"?", "", false},
    {"?", "/", false},
    {"a?c", "abc", true},
    {"[abc]x", "bx", true},
    {"[abc]x", "dx", false},
    {"[a-c]x", "bx", true},
    {"[a-c]x", "-x", false},
    {"[!a-c]x", "dx", true},
    {"[!a-c]x", "ax", false},
    {"[^a-c]x", "dx", true},
    {"[]]", "]", true},
    {"[!]]", "a", true},
    {"[a-]", "-", true},
    {"a[/]b", "a/b", false},
    {"a[!x]b", "a/b", false},
    {"[abc", "[abc", true},
    {"[abc", "a", false},
    {"\\*", "*", true},
    {"\\*", "a", false},
    {"\\?x", "?x", true},
    {"\\\\", "\\", true},
    {"中文*", "中文安裝", true},
    {"*.TXT", "a.txt", false},
};

TEST(NamePatternTest, MatchesLikeShellPatternsWithinOneComponent) {
    for (const PatternCase& c : kCases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the message
        // names the row that failed.
        EXPECT_EQ(MatchesNamePattern(c.pattern, c.text), c.matches)
            << "pattern \"" << c.pattern << "\" against \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace lumvex::pack
