// `lumvex-pack check-package`: proves a package before it ships. From every released
// version a player may have, the patcher's whole chain must arrive at the newest tree.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "check-package" subcommand to `app`; when it runs, its exit status is stored
// in `*exit_status`.
void AddCheckPackageCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
