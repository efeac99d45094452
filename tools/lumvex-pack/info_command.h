// `lumvex-pack info`: what a patch file holds.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "info" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddInfoCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
