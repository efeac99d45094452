// The lumvex-pack command line: every subcommand, parsed and run.
#pragma once

namespace lumvex::pack {

// Runs lumvex-pack with the arguments `argv` and returns its exit status.
int RunLumvexPack(int argc, char** argv);

}  // namespace lumvex::pack
