// `lumvex-pack apply`: applies a patch file through the engine's C entry point, as the
// patcher does.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "apply" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddApplyCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
