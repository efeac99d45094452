#include "tools/lumvex-pack/temp_folder.h"

#include <stdlib.h>

#include <system_error>

namespace lumvex::pack {

namespace fs = std::filesystem;

TempFolder::TempFolder(const fs::path& prefix, fs::perms mode) {
    std::string pattern = prefix.string() + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return;
    }
    path_ = pattern;
    std::error_code ec;
    fs::permissions(path_, mode, ec);
}

TempFolder::~TempFolder() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

}  // namespace lumvex::pack
