// `lumvex-pack recover`: finishes or undoes an apply that was interrupted (killed, a
// crash, a power cut) in an installation folder.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "recover" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddRecoverCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
