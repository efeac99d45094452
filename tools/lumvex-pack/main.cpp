// lumvex-pack: the operator's tool for patch packages.
#include "tools/lumvex-pack/program_start.h"

int main(int argc, char** argv) {
    return lumvex::pack::RunWithUtf8Arguments(argc, argv);
}
