#include "tools/lumvex-pack/program_start.h"

namespace lumvex::pack {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}

}  // namespace lumvex::pack
