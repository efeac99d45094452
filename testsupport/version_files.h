// The two files of the game's versions as tests lay them out: the installed version file
// (CurrentPatchVer.XML) and the package's patch list (PatchVerList.XML), well formed, in
// the shape the game's own tools write them. Test-only.
#pragma once

#include <string>

namespace lumvex::testing {

// The installed version file: the client at `client_ver`, installed on `date`, and the
// launcher at 1.0.0.
std::string InstalledVersionXml(const std::string& client_ver, const std::string& date);

// One differential patch of the patch list, for PatchListXml.
std::string ListedPatchXml(const std::string& ver, const std::string& patch_file,
                           const std::string& date);

// The patch list: the client's full patch at `client_full_ver`, the launcher's at 1.0.0,
// and the differential patches `listed_patches` (ListedPatchXml, in their order).
std::string PatchListXml(const std::string& client_full_ver, const std::string& listed_patches);

}  // namespace lumvex::testing
