/*
 * Joins two quoted UTF-8 paths and a flag with single spaces; the quotes keep a path with spaces
 * in one argument.
 */
#include "testsupport/command_line.h"

#include "text/paths.h"

namespace lumvex::testing {

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + text::Utf8Of(path) + "\"";
}

std::string ApplyCommandLine(const std::filesystem::path& patch,
                             const std::filesystem::path& install) {
    return Quoted(patch) + " " + Quoted(install) + " -i";
}

}  // namespace lumvex::testing
