#include "tools/lumvex-pack/temp_folder.h"

#include <stdlib.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "io/io.h"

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
    std::string error;
    Remove(&error);
}

bool TempFolder::Remove(std::string* error) {
    while (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        std::error_code status_ec;
        if (fs::symlink_status(path_, status_ec).type() == fs::file_type::not_found) {
            path_.clear();
        } else if (ec && ec != std::errc::directory_not_empty &&
                   ec != std::errc::no_such_file_or_directory) {
            *error = io::CannotText(path_.string(), "be removed", ec);
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let the writer go on
        }
    }
    return true;
}

}  // namespace lumvex::pack
