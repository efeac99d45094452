#include "tools/lumvex-pack/temp_folder.h"

#include <chrono>
#include <random>
#include <system_error>
#include <thread>

#include "io/io.h"
#include "text/paths.h"

namespace lumvex::pack {

namespace fs = std::filesystem;

namespace {

constexpr int kNameTries = 100;
constexpr size_t kRandomCharacters = 6;

std::string RandomCharacters(std::mt19937_64& random) {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string text;
    for (size_t i = 0; i < kRandomCharacters; ++i) {
        text += kAlphabet[pick(random)];
    }
    return text;
}

}  // namespace

TempFolder::TempFolder(const fs::path& prefix, fs::perms mode) {
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        fs::path candidate = prefix;
        candidate += RandomCharacters(random);
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            fs::permissions(path_, mode, ec);
            return;
        }
        if (ec) {  // anything but a name already taken ends the search
            return;
        }
    }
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
            *error = io::CannotText(text::Utf8Of(path_), "be removed", ec);
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let the writer go on
        }
    }
    return true;
}

}  // namespace lumvex::pack
