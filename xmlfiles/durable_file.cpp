#include "xmlfiles/durable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace lumvex::xml {
namespace {

FileSystemCalls g_calls = {::write, ::fsync, ::rename};

class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) : path_(target + ".tmp-XXXXXX") {
        // Hidden beside the target, on the same file system, so the rename is atomic.
        const std::filesystem::path p(path_);
        path_ = (p.parent_path() / ("." + p.filename().string())).string();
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

mode_t ModeForNewFile(const std::string& path) {
    struct stat old;
    if (stat(path.c_str(), &old) == 0) {
        return (old.st_mode & 07777) | S_IWUSR;
    }
    return 0644;
}

bool SyncFolderOf(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = g_calls.fsync(fd) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, std::string_view content) {
    TemporaryFile temp(path);
    if (temp.fd() < 0) {
        return false;
    }
    // The data must be on disk before the rename makes it the file's content, or a
    // power cut could leave a renamed but empty file.
    if (!WriteAll(temp.fd(), content) || fchmod(temp.fd(), ModeForNewFile(path)) != 0 ||
        g_calls.fsync(temp.fd()) != 0 || !temp.Close()) {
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

FileSystemCalls SetFileSystemCallsForTesting(const FileSystemCalls& calls) {
    const FileSystemCalls previous = g_calls;
    g_calls = calls;
    return previous;
}

}  // namespace lumvex::xml
