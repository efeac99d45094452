#include "xmlfiles/file_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

namespace lumvex::xml {
namespace {

constexpr char kDosAttributeName[] = "user.DOSATTRIB";
constexpr char kHiddenValue[] = "0x2";

void GiveOwnerWrite(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
        chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
}

}  // namespace

void SetFileAttributesNormal(const std::string& path) {
    GiveOwnerWrite(path);
    removexattr(path.c_str(), kDosAttributeName);
}

void SetFileAttributesHidden(const std::string& path) {
    GiveOwnerWrite(path);
    setxattr(path.c_str(), kDosAttributeName, kHiddenValue, sizeof kHiddenValue - 1, 0);
}

}  // namespace lumvex::xml
