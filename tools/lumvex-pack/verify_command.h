// `lumvex-pack verify`: which state a folder is in, compared with a patch, touching nothing.
#pragma once

#include <CLI/CLI.hpp>

namespace lumvex::pack {

// Adds the "verify" subcommand to `app`; when it runs, its exit status is stored in
// `*exit_status`.
void AddVerifyCommand(CLI::App& app, int* exit_status);

}  // namespace lumvex::pack
