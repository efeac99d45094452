#include "testsupport/command_line.h"

namespace lumvex::testing {

std::string Quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

std::string ApplyCommandLine(const std::filesystem::path& patch,
                             const std::filesystem::path& install) {
    return Quoted(patch) + " " + Quoted(install) + " -i";
}

}  // namespace lumvex::testing
