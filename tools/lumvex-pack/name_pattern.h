// Shell-style name patterns, the same on every platform: "*" (any run of characters),
// "?" (any one), "[...]" (one of a set or range, "[!...]" or "[^...]" for one not in it)
// and "\" (the next character as it is). No wildcard matches "/", so a pattern holding
// "/" is matched one path component at a time (fnmatch's FNM_PATHNAME).
#pragma once

#include <string_view>

namespace lumvex::pack {

// True when `pattern` matches the whole of `text`. A "[" without its "]" stands for
// itself.
bool MatchesNamePattern(std::string_view pattern, std::string_view text);

}  // namespace lumvex::pack
