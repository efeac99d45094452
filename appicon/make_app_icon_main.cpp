// make-app-icon OUTPUT.ico: writes the application icon (app_icon.h) as an icon file, for
// the resources of the Windows patcher. Run by the build on the build machine.
//
// Exit status 0 when the file is written, 1 when it cannot be (a partial file is
// removed), 2 for a wrong command line.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "appicon/app_icon.h"
#include "appicon/ico_file.h"

namespace {

constexpr int kWritten = 0;
constexpr int kNotWritten = 1;
constexpr int kUsage = 2;

// Writes `bytes` to `path`; false when it cannot, leaving no partial file behind.
bool WriteWhole(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (file.fail()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-app-icon OUTPUT.ico\n");
        return kUsage;
    }
    const std::filesystem::path output = argv[1];
    const std::optional<std::vector<uint8_t>> bytes =
        lumvex::appicon::IcoFileBytes(lumvex::appicon::DrawAppIcon());
    if (!bytes || !WriteWhole(output, *bytes)) {
        std::fprintf(stderr, "make-app-icon: cannot write %s\n", argv[1]);
        return kNotWritten;
    }
    return kWritten;
}
