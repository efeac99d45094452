// The refusal of paths a Windows file system cannot hold as exactly one file of their own
// (engine/format/windows_names.h): a device name, a character Windows forbids, a name
// Windows would change, two names of the patch that differ only by letter case, or a name
// the patch adds beside an installed entry that differs from it only by letter case.
// Windows would refuse the first, and merge the others into one file, half way through a
// commit; the apply refuses them before it writes anything. Internal to the apply library.
#pragma once

#include <optional>

#include "engine/apply/halt.h"
#include "engine/format/patch_file.h"
#include "io/io.h"

namespace lumvex::apply {

// Whether the engine of this build refuses such paths: on Windows only. Elsewhere a patch
// that holds them applies as it was made.
constexpr bool RefusesWindowsNames() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// The refusal of `patch` when a path it writes or makes (an add, a replaced file, a folder
// made) is one Windows cannot hold, when two such paths differ only by letter case, or
// when a path it adds differs only by letter case from an entry of the installation at
// `root` that it does not delete or remove; nullopt when none does. The notice names the
// path. The same answers on every platform; the apply asks only where
// RefusesWindowsNames() says so.
std::optional<Halt> CheckWindowsNames(const format::Patch& patch, const io::Root& root);

}  // namespace lumvex::apply
