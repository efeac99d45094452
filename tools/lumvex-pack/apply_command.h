// `lumvex-pack apply`: applies a patch file through the engine's C entry point, as the
// patcher does.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace lumvex::pack {

// Adds the "apply" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddApplyCommand(CLI::App& app, int* exit_status);

// Applies `patch_file` to `install_dir` through the engine's C entry point with the
// patcher's command line ("PATCH" "FOLDER" -i): a progress bar on a terminal (stderr),
// the engine's notices on stderr, an interrupt (interrupt.h) asks the engine to stop,
// as does one that came before the call. Returns the engine's result (LUMVEX_RESULT_*).
int32_t ApplyPatchFile(const std::string& patch_file, const std::string& install_dir);

}  // namespace lumvex::pack
