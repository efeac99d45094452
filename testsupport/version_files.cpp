/*
 * Builds the version files' XML by joining strings. Nothing is escaped, so arguments must already
 * be fit for an attribute value: a double quote, "&" or "<" would break the XML.
 */
#include "testsupport/version_files.h"

namespace lumvex::testing {

std::string InstalledVersionXml(const std::string& client_ver, const std::string& date) {
    return "<?xml version=\"1.0\" encoding = \"UTF-8\"?>\n<Version><Client Ver=\"" + client_ver +
           "\" Date=\"" + date + "\"/><Launcher Ver=\"1.0.0\"/></Version>\n";
}

std::string ListedPatchXml(const std::string& ver, const std::string& patch_file,
                           const std::string& date) {
    return "<Data Ver=\"" + ver + "\" PatchFile=\"" + patch_file + "\" Date=\"" + date + "\"/>";
}

// `listed_patches` goes in as finished markup, several elements simply joined; an empty string
// leaves an empty ClientDiffRtPatch element, a list without differential patches.
std::string PatchListXml(const std::string& client_full_ver, const std::string& listed_patches) {
    return "<PatchList><ClientFullRtPatch><Data Ver=\"" + client_full_ver +
           "\" PatchFile=\"client_full.lvp\"/></ClientFullRtPatch><LauncherFullRtPatch><Data "
           "Ver=\"1.0.0\" PatchFile=\"launcher_full.lvp\"/></LauncherFullRtPatch>"
           "<ClientDiffRtPatch>" +
           listed_patches + "</ClientDiffRtPatch></PatchList>";
}

}  // namespace lumvex::testing
