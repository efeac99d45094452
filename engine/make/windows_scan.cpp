#include "engine/make/windows_scan.h"

#include <set>
#include <string>
#include <vector>

#include "engine/format/windows_names.h"

namespace lumvex::make {

WindowsNames FindWindowsNames(const Tree& tree) {
    std::set<std::string> sorted(tree.folders.begin(), tree.folders.end());
    for (const auto& item : tree.files) {
        sorted.insert(item.first);
    }
    const std::vector<std::string> paths(sorted.begin(), sorted.end());
    WindowsNames names;
    for (const std::string& path : paths) {
        const size_t slash = path.rfind('/');
        const std::string_view name = slash == std::string::npos
                                          ? std::string_view(path)
                                          : std::string_view(path).substr(slash + 1);
        if (auto problem = format::WindowsComponentProblem(name)) {
            names.bad_names.emplace_back(path, std::move(*problem));
        }
    }
    names.case_collisions = format::CaseCollisions(paths);
    return names;
}

}  // namespace lumvex::make
