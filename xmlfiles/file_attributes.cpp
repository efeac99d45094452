#include "xmlfiles/file_attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "io/io.h"

namespace lumvex::xml {
namespace {

constexpr char kDosAttributeName[] = "user.DOSATTRIB";
constexpr char kHiddenValue[] = "0x2";

bool IsOwnRegularFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// The file at `path` open for attribute changes when it is the folder's own regular
// file; an invalid descriptor otherwise. Its type is checked before it is opened and
// again after, on the descriptor, so a swap in between is caught.
io::UniqueFd OpenOwnFile(const std::string& path) {
    struct stat before;
    if (lstat(path.c_str(), &before) != 0 || !IsOwnRegularFile(before)) {
        return {};
    }
    io::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat after;
    if (!fd.valid() || fstat(fd.get(), &after) != 0 || !IsOwnRegularFile(after) ||
        after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
        return {};
    }
    return fd;
}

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
    const io::UniqueFd file = OpenOwnFile(path);
    if (file.valid()) {
        GiveOwnerWrite(file.get());
        fremovexattr(file.get(), kDosAttributeName);
    }
}

void SetFileAttributesHidden(const std::string& path) {
    const io::UniqueFd file = OpenOwnFile(path);
    if (file.valid()) {
        GiveOwnerWrite(file.get());
        MarkHidden(file.get());
    }
}

void MarkHidden(int fd) {
    fsetxattr(fd, kDosAttributeName, kHiddenValue, sizeof kHiddenValue - 1, 0);
}

}  // namespace lumvex::xml
