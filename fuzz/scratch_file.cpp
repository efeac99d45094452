#include "fuzz/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace lumvex::fuzz {

ScratchFile::ScratchFile() {
    path_ = (std::filesystem::temp_directory_path() / "lumvex-fuzz-XXXXXX").string();
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
        std::perror("mkstemp");
        std::abort();
    }
    close(fd);
    path16_.assign(path_.begin(), path_.end());
}

ScratchFile::~ScratchFile() {
    unlink(path_.c_str());
}

void ScratchFile::Write(const uint8_t* data, size_t size) const {
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    size_t written = 0;
    while (fd >= 0 && written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (fd < 0 || written != size || close(fd) != 0) {
        std::perror(path_.c_str());
        std::abort();
    }
}

}  // namespace lumvex::fuzz
