#include "io/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "io/io.h"
#include "io/syscalls.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;

// A temporary file's name is the target's, hidden, with this between it and the six
// characters MakeTemporaryFile picks.
constexpr char kTemporaryInfix[] = ".tmp-";
constexpr size_t kTemporaryRandomLength = 6;

std::string TemporaryPrefix(const std::string& target) {
    return "." + fs::path(target).filename().string() + kTemporaryInfix;
}

fs::path FolderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The new file beside its target, on the same file system so that the rename is
// atomic; removed when it goes unless it was renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& target)
        : path_((FolderOf(target) /
                 (TemporaryPrefix(target) + std::string(kTemporaryRandomLength, 'X')))
                    .string()),
          fd_(MakeTemporaryFile(&path_)),
          created_(fd_.valid()) {}
    ~TemporaryFile() {
        fd_.Reset();
        if (created_ && !renamed_) {
            const int error = errno;  // the caller reports the failure's own cause
            Unlinkat(AT_FDCWD, path_.c_str(), 0);
            errno = error;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    bool Close() { return close(fd_.Release()) == 0; }
    void MarkRenamed() { renamed_ = true; }

  private:
    std::string path_;
    UniqueFd fd_;
    bool created_;
    bool renamed_ = false;
};

// The old entry's own permission bits; a link's target is not asked.
mode_t ModeForNewFile(const std::string& path) {
    struct stat old;
    if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        return (old.st_mode & 07777) | S_IWUSR;
    }
    return 0644;
}

bool SyncFolderOf(const std::string& path) {
    const UniqueFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && Fsync(folder.get()) == 0;
}

// True for a name MakeTemporaryFile made from `prefix`.
bool IsTemporaryName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kTemporaryRandomLength || !name.starts_with(prefix)) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, const std::function<bool(int fd)>& write,
                        const ReplaceOptions& options) {
    TemporaryFile temp(path);
    if (temp.fd() < 0 || !write(temp.fd())) {
        return false;
    }
    // The data must be on disk before the rename makes it the file's content, or a
    // power cut could leave a renamed but empty file.
    if (Fchmod(temp.fd(), options.mode.value_or(ModeForNewFile(path))) != 0 ||
        (options.prepare && !options.prepare(temp.fd())) || Fsync(temp.fd()) != 0 ||
        !temp.Close()) {
        return false;
    }
    if (Renameat(AT_FDCWD, temp.path().c_str(), AT_FDCWD, path.c_str()) != 0) {
        return false;
    }
    temp.MarkRenamed();
    // The rename itself is durable once the folder is flushed. The new content is in
    // place either way, so a failure here is reported but cannot be undone.
    return SyncFolderOf(path);
}

bool ReplaceFileDurably(const std::string& path, std::span<const std::span<const uint8_t>> pieces,
                        const ReplaceOptions& options) {
    return ReplaceFileDurably(
        path,
        [pieces](int fd) {
            for (const auto& piece : pieces) {
                if (WriteAll(fd, piece.data(), piece.size()) != 0) {
                    return false;
                }
            }
            return true;
        },
        options);
}

bool ReplaceFileDurably(const std::string& path, std::string_view content,
                        const ReplaceOptions& options) {
    const std::span<const uint8_t> piece(reinterpret_cast<const uint8_t*>(content.data()),
                                         content.size());
    return ReplaceFileDurably(path, std::span(&piece, 1), options);
}

bool RemoveReplaceLeftovers(const std::string& path) {
    const UniqueFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return false;
    }
    const auto names = ListFolder(folder.get());
    if (!names) {
        return false;
    }
    const std::string prefix = TemporaryPrefix(path);
    bool all_removed = true;
    for (const std::string& name : *names) {
        struct stat info;
        // MakeTemporaryFile makes files only; a folder of that name is someone else's.
        if (!IsTemporaryName(name, prefix) ||
            fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode)) {
            continue;
        }
        if (Unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            all_removed = false;
        }
    }
    return all_removed;
}

}  // namespace lumvex::io
