/*
 * Converts the command line to UTF-8 and runs lumvex-pack on it, keeping the converted strings
 * alive until the run returns.
 */
#include "tools/lumvex-pack/program_start.h"

#include "tools/lumvex-pack/cli.h"

namespace lumvex::pack {

int RunWithUtf8Arguments(int argc, char** argv) {
    UseUtf8Console();
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    // An argv array ends with a null pointer that argc does not count.
    pointers.push_back(nullptr);
    return RunLumvexPack(static_cast<int>(arguments.size()), pointers.data());
}

}  // namespace lumvex::pack
