// Reading at an offset, moving the offset, locking, and listing a folder.
#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "io/io.h"

namespace lumvex::io {

int64_t ReadAt(int fd, void* data, size_t size, uint64_t offset) {
    while (true) {
        const ssize_t got = pread(fd, data, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

int SeekTo(int fd, uint64_t offset) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int TryLockExclusive(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB);
}

std::optional<std::vector<std::string>> ListFolder(int dir_fd) {
    // The listing reads through a descriptor of its own, which closedir closes.
    UniqueFd list_fd = Duplicate(dir_fd);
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
