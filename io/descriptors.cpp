// Owned descriptors, regular files opened for reading, file identities, folder listings.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "io/io.h"

namespace lumvex::io {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    return std::exchange(fd_, -1);
}

void UniqueFd::Reset() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}
namespace {

// Keeps the open file `fd` when it is a regular file.
std::optional<ReadableFile> KeepRegular(UniqueFd fd) {
    ReadableFile file;
    if (!fd.valid() || fstat(fd.get(), &file.info) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(file.info.st_mode)) {
        errno = kNotRegularFile;
        return std::nullopt;
    }
    file.fd = std::move(fd);
    return file;
}

int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<uint64_t>(info.st_size),
            Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

bool FileIdentity::SameContentAs(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns;
}

std::optional<ReadableFile> OpenReadable(const std::string& path, int flags) {
    return KeepRegular(UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags)));
}

std::optional<ReadableFile> Root::OpenReadable(std::string_view relative) const {
    return KeepRegular(OpenBeneath(relative, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
}

std::optional<std::vector<std::string>> ListFolder(int dir_fd) {
    // The listing reads through a descriptor of its own, which closedir closes.
    UniqueFd list_fd(fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    DIR* dir = list_fd.valid() ? fdopendir(list_fd.get()) : nullptr;
    if (dir == nullptr) {
        return std::nullopt;
    }
    list_fd.Release();
    rewinddir(dir);  // the duplicate shares its offset with `dir_fd`
    std::vector<std::string> names;
    while (const dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}
}  // namespace lumvex::io
