// lumvex-pack: the operator's tool for patch packages.
#include "tools/lumvex-pack/cli.h"

int main(int argc, char** argv) {
    return lumvex::pack::RunLumvexPack(argc, argv);
}
