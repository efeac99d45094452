// The patcher's start-up checks: is the program inside a game installation, can both
// version files be read, does the installed client reach the package's baseline. Both
// patcher windows make them when their dialog opens; `lumvex-pack plan` and
// `check-package` make the same ones, so that what they report is what the patcher does.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog.h"

namespace lumvex {

// The installation's two programs, tested for presence only.
inline constexpr char kLauncherFileName[] = "KVOLauncher.exe";
inline constexpr char kGameFileName[] = "KVO.exe";

// Where a patcher works: the patch package folder (the patch list and the patch files)
// and the game installation folder (the two programs and the installed version file).
// A relative folder resolves against the current folder; an empty one is the current
// folder itself.
struct RunPlaces {
    std::u16string package;
    std::u16string install;
};

// The patcher's own places: it is started in the package folder, which is a direct
// sub-folder of the installation. Its version file is then "../CurrentPatchVer.XML".
RunPlaces PatcherPlaces();

// The outcome of the checks; each refusal has its one message (StartupMessage).
enum class StartupStatus {
    kReady,                  // the catalogue is loaded and the client may be patched
    kProgramMissing,         // a program of the installation is not there
    kPatchListUnreadable,    // the package's patch list cannot be read
    kVersionFileUnreadable,  // the installed version file cannot be read
    kBelowBaseline,          // a component of the installed client is below the baseline's
};

// The message a refusal shows (g_strErrInstallDir for both an absent program and an
// unreadable version file); null for kReady.
const std::u16string* StartupMessage(StartupStatus status);

struct StartupOptions {
    // Whether the two programs must be there (the patchers check; `plan` does not).
    bool check_programs = true;
    // The installed client version to take instead of reading the version file.
    std::optional<std::u16string> installed_version;
};

struct Startup {
    StartupStatus status = StartupStatus::kProgramMissing;
    // Made when the checks reach the patch list, and kept after a later refusal; null
    // when a program is missing. Loaded in full only with kReady.
    std::unique_ptr<CPatchVerInfo> catalogue;
};

// The checks, in this order, the first failing one deciding:
//  1. `kLauncherFileName`, then `kGameFileName`, in the installation, open for reading
//     (only a regular file counts: a folder, a FIFO or a device is refused at once);
//  2. a new catalogue reads the package's patch list;
//  3. it reads the installation's version file (or takes options.installed_version);
//  4. the installed client reaches the client full-patch version in every component.
Startup StartUp(const RunPlaces& places, const StartupOptions& options = {});

}  // namespace lumvex
