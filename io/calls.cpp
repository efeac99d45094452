// The helpers built on the entries of the system-call table (syscalls.h).
#include <cerrno>
#include <random>

#include "io/syscalls.h"

namespace lumvex::io {
namespace {

// The characters MakeTemporaryFile picks from, and how many names it tries.
constexpr std::string_view kNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kNameTemplate = "XXXXXX";
constexpr int kNameAttempts = 100;

}  // namespace

int WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const int64_t written = Write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return -1;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int Allocate(int fd, uint64_t length) {
    if (Ftruncate(fd, length) != 0) {
        return -1;
    }
    return length == 0 ? 0 : Fallocate(fd, length);
}

int MakeTemporaryFile(std::string* path) {
    if (!path->ends_with(kNameTemplate)) {
        errno = EINVAL;
        return -1;
    }
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kNameCharacters.size() - 1);
    const size_t start = path->size() - kNameTemplate.size();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        for (size_t i = start; i < path->size(); ++i) {
            (*path)[i] = kNameCharacters[pick(random)];
        }
        const int fd = OpenatCreating(kCurrentFolder, path->c_str(),
                                      kOpenRead | kOpenWrite | kOpenCreateNew, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace lumvex::io
