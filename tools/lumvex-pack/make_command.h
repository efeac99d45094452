// `lumvex-pack make`: a patch file from two installation trees.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "make" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddMakeCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
