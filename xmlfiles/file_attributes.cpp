#include "xmlfiles/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <utility>

namespace lumvex::xml {
namespace {

constexpr char kDosAttributeName[] = "user.DOSATTRIB";
constexpr char kHiddenValue[] = "0x2";

bool IsOwnRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// The file at `path` open for attribute changes when it is the folder's own regular
// file; -1 otherwise. Its type is checked before it is opened and again after, on the
// descriptor, so a swap in between is caught.
class OwnFile {
  public:
    explicit OwnFile(const std::string& path) {
        struct stat before;
        if (lstat(path.c_str(), &before) != 0 || !IsOwnRegularFile(before)) {
            return;
        }
        fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat after;
        if (fd_ >= 0 && (fstat(fd_, &after) != 0 || !IsOwnRegularFile(after) ||
                         after.st_dev != before.st_dev || after.st_ino != before.st_ino)) {
            close(std::exchange(fd_, -1));
        }
    }
    ~OwnFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Before the extended attribute: without write permission the system refuses to change
// a user attribute.
void GiveOwnerWrite(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
        fchmod(fd, (info.st_mode & 07777) | S_IWUSR);
    }
}

}  // namespace

void SetFileAttributesNormal(const std::string& path) {
    const OwnFile file(path);
    if (file.fd() >= 0) {
        GiveOwnerWrite(file.fd());
        fremovexattr(file.fd(), kDosAttributeName);
    }
}

void SetFileAttributesHidden(const std::string& path) {
    const OwnFile file(path);
    if (file.fd() >= 0) {
        GiveOwnerWrite(file.fd());
        MarkHidden(file.fd());
    }
}

void MarkHidden(int fd) {
    fsetxattr(fd, kDosAttributeName, kHiddenValue, sizeof kHiddenValue - 1, 0);
}

}  // namespace lumvex::xml
