#include "io/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/bus_guard.h"

namespace lumvex::io {
namespace {

int Allocate(int fd, uint64_t length) {
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    const int error = posix_fallocate(fd, 0, static_cast<off_t>(length));
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int FreeSpace(int fd, uint64_t* bytes) {
    struct statvfs info;
    if (fstatvfs(fd, &info) != 0) {
        return -1;
    }
    *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    return 0;
}

FileSystemCalls g_calls = SystemCalls();
bool g_use_component_walk = false;

// Opens `relative` beneath `root_fd` with openat2; ENOSYS when the kernel (or a
// sandbox) does not offer it.
int OpenWithResolveBeneath(int root_fd, std::string_view relative, int flags, mode_t mode) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path(relative);
    return static_cast<int>(syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how));
}

// O_NOFOLLOW together with O_DIRECTORY or O_PATH reports a symbolic link as ENOTDIR or
// not at all; make it ELOOP as openat2 does.
void ReportSymbolicLinkAsLoop(int dir, const std::string& name) {
    const int error = errno;
    struct stat info;
    if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        errno = ELOOP;
    } else {
        errno = error;
    }
}

// The same guarantee by hand: every folder component is opened with O_NOFOLLOW and
// O_DIRECTORY from the one before it, and the last with O_NOFOLLOW. The path holds no
// "." or ".." component, so nothing can climb out of the root.
int OpenByComponentWalk(int root_fd, std::string_view relative, int flags, mode_t mode) {
    UniqueFd current;
    int dir = root_fd;
    while (true) {
        const size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        const bool last = slash == std::string_view::npos;
        const int component_flags = last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC;
        UniqueFd next(openat(dir, name.c_str(), component_flags | O_NOFOLLOW, mode));
        if (!next.valid()) {
            ReportSymbolicLinkAsLoop(dir, name);
            return -1;
        }
        if (last) {
            return next.Release();
        }
        current = std::move(next);
        dir = current.get();
        relative.remove_prefix(slash + 1);
    }
}

}  // namespace

int WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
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

Mapping::~Mapping() {
    Unmap();
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_(std::exchange(other.guard_, -1)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        Unmap();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        guard_ = std::exchange(other.guard_, -1);
    }
    return *this;
}

void Mapping::Unmap() {
    if (data_ != nullptr) {
        bus_guard::Unregister(guard_);
        munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
        guard_ = -1;
    }
}

std::optional<Mapping> Mapping::Map(int fd, uint64_t size, bool writable) {
    Mapping mapping;
    if (size == 0) {
        return mapping;
    }
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* data = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        return std::nullopt;
    }
    if (writable) {
        // A file mapped for writing is one whose blocks were just reserved, to be filled
        // front to back. Reading ahead there only zeroes pages of reserved (unwritten)
        // blocks around each fault that are then zeroed again when reached: on ext4 it
        // cost a 575 MB file more than a second of zeroing. A hint; failure is harmless.
        madvise(data, size, MADV_RANDOM);
    }
    const int guard = bus_guard::Register(static_cast<uint8_t*>(data), size, writable);
    if (guard < 0) {
        munmap(data, size);
        errno = EMFILE;
        return std::nullopt;
    }
    mapping.data_ = static_cast<uint8_t*>(data);
    mapping.size_ = size;
    mapping.guard_ = guard;
    return mapping;
}

std::optional<Mapping> Mapping::ForReading(int fd, uint64_t size) {
    return Map(fd, size, false);
}

std::optional<Mapping> Mapping::ForWriting(int fd, uint64_t size) {
    return Map(fd, size, true);
}

bool Mapping::damaged() const {
    return bus_guard::Damaged(guard_);
}

void Mapping::Populate(uint64_t offset, uint64_t length, bool for_writing) const {
    if (offset >= size_) {
        return;
    }
    // madvise wants a page-aligned start.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = offset / page * page;
    const uint64_t end = std::min<uint64_t>(size_, offset + length);
#ifdef MADV_POPULATE_WRITE
    const int advice = for_writing ? MADV_POPULATE_WRITE : MADV_POPULATE_READ;
#else
    const int advice = for_writing ? MADV_NORMAL : MADV_WILLNEED;
#endif
    madvise(data_ + start, end - start, advice);
}

int Truncate(int fd, uint64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length));
}

FileSystemCalls SystemCalls() {
    return {Allocate,   WriteAll,  ::fsync,  ::syncfs,  ::renameat,
            ::unlinkat, ::mkdirat, ::fchmod, FreeSpace, Truncate};
}

const FileSystemCalls& Calls() {
    return g_calls;
}

FileSystemCalls SetFileSystemCallsForTesting(const FileSystemCalls& calls) {
    return std::exchange(g_calls, calls);
}

void UseComponentWalkForTesting(bool enabled) {
    g_use_component_walk = enabled;
}

std::optional<Root> Root::Open(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    return Root(std::move(fd));
}

UniqueFd Root::OpenBeneath(std::string_view relative, int flags, mode_t mode) const {
    flags |= O_CLOEXEC;
    if (!g_use_component_walk) {
        const int fd = OpenWithResolveBeneath(fd_.get(), relative, flags, mode);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return UniqueFd(fd);
        }
    }
    return UniqueFd(OpenByComponentWalk(fd_.get(), relative, flags, mode));
}

UniqueFd Root::OpenParent(std::string_view relative, std::string* leaf) const {
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) {
        *leaf = std::string(relative);
        return UniqueFd(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    }
    *leaf = std::string(relative.substr(slash + 1));
    return OpenBeneath(relative.substr(0, slash), O_PATH | O_DIRECTORY);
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

std::string ErrorText(int error_number) {
    if (error_number == kNotRegularFile) {
        return "not a regular file";
    }
    if (error_number == kChangedWhileRead) {
        return "it changed or failed while it was being read";
    }
    char buffer[256];
    return strerror_r(error_number, buffer, sizeof buffer);
}

namespace {

std::string Cannot(std::string_view what, std::string_view reason) {
    std::string text = "cannot ";
    text.append(what).append(" (").append(reason).append(")");
    return text;
}

std::string Cannot(std::string_view path, std::string_view what, std::string_view reason) {
    std::string text(path);
    return text.append(": ").append(Cannot(what, reason));
}

}  // namespace

std::string CannotText(std::string_view what, int error_number) {
    return Cannot(what, ErrorText(error_number));
}

std::string CannotText(std::string_view what, const std::error_code& error) {
    return Cannot(what, error.message());
}

std::string CannotText(std::string_view path, std::string_view what, int error_number) {
    return Cannot(path, what, ErrorText(error_number));
}

std::string CannotText(std::string_view path, std::string_view what, const std::error_code& error) {
    return Cannot(path, what, error.message());
}

}  // namespace lumvex::io
