#include "xmlfiles/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

namespace lumvex::xml {
namespace {

FileSystemCalls g_calls = {::write, ::fsync, ::rename};

// A temporary file's name is the target's, hidden, with this between it and the six
// characters mkostemp picks.
constexpr char kTemporaryInfix[] = ".tmp-";
constexpr size_t kTemporaryRandomLength = 6;

std::string TemporaryPrefix(const std::string& target) {
    return "." + std::filesystem::path(target).filename().string() + kTemporaryInfix;
}

std::filesystem::path FolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        // Hidden beside the target, on the same file system, so the rename is atomic.
        path_ = (std::filesystem::path(target).parent_path() /
                 (TemporaryPrefix(target) + std::string(kTemporaryRandomLength, 'X')))
                    .string();
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
    }
    ~TemporaryFile() {
        Close();
        if (!committed_) {
            unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool Close() {
        const bool ok = fd_ < 0 || close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    void MarkCommitted() { committed_ = true; }

private:
    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = g_calls.write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The old entry's own permission bits; a link's target is not asked.
mode_t ModeForNewFile(const std::string& path) {
    struct stat old;
    if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        return (old.st_mode & 07777) | S_IWUSR;
    }
    return 0644;
}

bool SyncFolderOf(const std::string& path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = g_calls.fsync(fd) == 0;
    close(fd);
    return ok;
}

// True for a name mkostemp made from `prefix`.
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

bool ReplaceFileDurably(const std::string& path, std::string_view content,
                        const PrepareNewFile& prepare) {
    TemporaryFile temp(path);
    if (temp.fd() < 0) {
        return false;
    }
    // The data must be on disk before the rename makes it the file's content, or a
    // power cut could leave a renamed but empty file.
    if (!WriteAll(temp.fd(), content) || fchmod(temp.fd(), ModeForNewFile(path)) != 0 ||
        (prepare && !prepare(temp.fd())) || g_calls.fsync(temp.fd()) != 0 || !temp.Close()) {
        return false;
    }
    if (g_calls.rename(temp.path().c_str(), path.c_str()) != 0) {
        return false;
    }
    temp.MarkCommitted();
    // The rename itself is durable once the folder is flushed. The new content is in
    // place either way, so a failure here is reported but cannot be undone.
    return SyncFolderOf(path);
}

bool RemoveReplaceLeftovers(const std::string& path) {
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    // The listing gets its own descriptor; `folder` stays for the removals.
    DIR* listing = fdopendir(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        close(folder);
        return false;
    }
    const std::string prefix = TemporaryPrefix(path);
    bool all_removed = true;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat info;
        // mkostemp makes files only; a folder of that name is someone else's.
        if (!IsTemporaryName(name, prefix) ||
            fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode)) {
            continue;
        }
        if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            all_removed = false;
        }
    }
    closedir(listing);
    close(folder);
    return all_removed;
}

FileSystemCalls SetFileSystemCallsForTesting(const FileSystemCalls& calls) {
    const FileSystemCalls previous = g_calls;
    g_calls = calls;
    return previous;
}

}  // namespace lumvex::xml
