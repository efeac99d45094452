// Writing a package's patch list, "PatchVerList.XML", in the form the patcher reads:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <PatchList>
//     <ClientFullRtPatch><Data Ver="1.0.0" PatchFile="client_1.0.0_full.lvp"/></...>
//     <LauncherFullRtPatch><Data Ver="1.0.0" PatchFile="launcher_1.0.0_full.lvp"/></...>
//     <ClientDiffRtPatch>
//       <Data Ver="1.0.1" PatchFile="client_1.0.1.lvp" Date="2026/11/16"/>
//       ...
//     </ClientDiffRtPatch>
//   </PatchList>
#pragma once

#include <string>
#include <vector>

namespace lumvex::pack {

struct PackageList {
    std::string baseline;  // the client full-patch version players must reach
    std::string launcher;  // the launcher full-patch version
    struct Diff {
        std::string version;
        std::string patch_file;
        std::string date;
    };
    std::vector<Diff> diffs;  // in the order the patches apply
};

// The full-patch file names the list names; such files are not part of a package made
// by lumvex-pack (the patcher never opens them).
std::string ClientFullPatchName(const std::string& version);
std::string LauncherFullPatchName(const std::string& version);
// The name of the differential patch that makes `version`.
std::string DiffPatchName(const std::string& version);

// The list as UTF-8 XML text (all values UTF-8; libxml2 escapes them).
std::string RenderPackageList(const PackageList& list);

}  // namespace lumvex::pack
