#include "io/durable_file.h"

#include <cctype>
#include <cerrno>

#include "io/io.h"
#include "io/syscalls.h"

namespace lumvex::io {
namespace {

// A temporary file's name is the target's, hidden, with this between it and the six
// characters MakeTemporaryFile picks.
constexpr char kTemporaryInfix[] = ".tmp-";
constexpr size_t kTemporaryRandomLength = 6;

// Where the last component of `path` starts. The path is split as text, as it is UTF-8
// on every platform (a std::filesystem::path made from it would go through the ANSI code
// page on Windows); its separators are '/', and on Windows the backslash too.
size_t LastComponentStart(const std::string& path) {
#ifdef _WIN32
    const size_t separator = path.find_last_of("/\\");
#else
    const size_t separator = path.rfind('/');
#endif
    return separator == std::string::npos ? 0 : separator + 1;
}

std::string TemporaryPrefix(const std::string& target) {
    return "." + target.substr(LastComponentStart(target)) + kTemporaryInfix;
}

// The folder that holds `path`: "." for a bare name, the root itself ("/", a drive's) for a
// name in it, else without the separator that ends it.
std::string FolderOf(const std::string& path) {
    const size_t start = LastComponentStart(path);
    if (start == 0) {
        return ".";
    }
    std::string folder = path.substr(0, start);
    if (folder.size() > 1 && folder[folder.size() - 2] != ':') {
        folder.pop_back();
    }
    return folder;
}

// The new file beside its target, on the same file system so that the rename is
// atomic; removed when it goes unless it was renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& target)
        : path_(target.substr(0, LastComponentStart(target)) + TemporaryPrefix(target) +
                std::string(kTemporaryRandomLength, 'X')),
          fd_(MakeTemporaryFile(&path_)),
          created_(fd_.valid()) {}
    ~TemporaryFile() {
        fd_.Reset();
        if (created_ && !renamed_) {
            const int error = errno;  // the caller reports the failure's own cause
            Unlinkat(kCurrentFolder, path_.c_str(), false);
            errno = error;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    bool Close() { return fd_.Close() == 0; }
    void MarkRenamed() { renamed_ = true; }

  private:
    std::string path_;
    UniqueFd fd_;
    bool created_;
    bool renamed_ = false;
};

// The old entry's own permission bits; a link's target is not asked.
Mode ModeForNewFile(const std::string& path) {
    const std::optional<FileInfo> old = StatAt(kCurrentFolder, path.c_str());
    if (old && old->kind == FileKind::kFile) {
        return old->mode | kOwnerWrite;
    }
    return 0644;
}

// The folder that holds `path`, as its path names it (links in it followed).
std::optional<Root> OpenFolderOf(const std::string& path) {
    return Root::Open(FolderOf(path));
}

bool SyncFolderOf(const std::string& path) {
    const std::optional<Root> folder = OpenFolderOf(path);
    return folder && Fsync(folder->fd()) == 0;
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
    if (Renameat(kCurrentFolder, temp.path().c_str(), kCurrentFolder, path.c_str()) != 0) {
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
    const std::optional<Root> folder = OpenFolderOf(path);
    if (!folder) {
        return false;
    }
    const auto names = ListFolder(folder->fd());
    if (!names) {
        return false;
    }
    const std::string prefix = TemporaryPrefix(path);
    bool all_removed = true;
    for (const std::string& name : *names) {
        // MakeTemporaryFile makes files only; a folder of that name is someone else's.
        if (!IsTemporaryName(name, prefix)) {
            continue;
        }
        const std::optional<FileInfo> info = StatAt(folder->fd(), name.c_str());
        if (!info || info->kind == FileKind::kFolder) {
            continue;
        }
        if (Unlinkat(folder->fd(), name.c_str(), false) != 0 && errno != ENOENT) {
            all_removed = false;
        }
    }
    return all_removed;
}

}  // namespace lumvex::io
