// `lumvex-pack package`: a whole release package in one command, from the installation
// trees of the released versions: one patch per step and the patch list that names them.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "package" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddPackageCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
