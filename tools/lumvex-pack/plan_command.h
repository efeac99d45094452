// `lumvex-pack plan`: what the patcher would apply from a package, touching nothing.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "plan" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddPlanCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
