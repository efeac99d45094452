#include "tools/lumvex-pack/windows_names_warning.h"

namespace lumvex::pack {

void WarnWindowsNames(std::ostream& out, const std::string& tree, const make::WindowsNames& names) {
    if (names.empty()) {
        return;
    }
    out << "lumvex-pack: warning: " << tree << " holds names Windows players could not receive:\n";
    for (const auto& [path, reason] : names.bad_names) {
        out << "  " << path << ": " << reason << "\n";
    }
    for (const auto& paths : names.case_collisions) {
        out << "  ";
        for (size_t i = 0; i < paths.size(); ++i) {
            out << (i == 0 ? "" : ", ") << paths[i];
        }
        out << ": differ only by letter case\n";
    }
}

}  // namespace lumvex::pack
