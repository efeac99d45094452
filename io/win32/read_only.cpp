/*
 * Clears a file's read-only attribute through a handle that stays open, and uses that same handle
 * to put the old attributes back on destruction. The handle follows the file, not its name, so
 * this works even after a rename or removal.
 */
#include "io/win32/read_only.h"

#include <windows.h>

namespace lumvex::io::win32 {
namespace {

bool SetAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO info{};  // times of 0 are left as they are
    // Windows reads 0 here as "leave unchanged", so a file whose sole attribute was read-only
    // would stay read-only without this.
    info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
}

}  // namespace

ReadOnlyLifted::~ReadOnlyLifted() {
    if (file_.valid()) {
        SetAttributes(file_.get(), attributes_);
    }
}

bool ReadOnlyLifted::Lift(const std::wstring& path) {
    const DWORD error = GetLastError();
    // A repeated call during retries finds the handle open and returns true at once.
    if (!file_.valid()) {
        file_.Reset(CreateFileW(
            path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        FILE_BASIC_INFO info;
        if (!file_.valid() ||
            !GetFileInformationByHandleEx(file_.get(), FileBasicInfo, &info, sizeof info) ||
            (info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0 ||
            !SetAttributes(file_.get(), info.FileAttributes & ~FILE_ATTRIBUTE_READONLY)) {
            // With no valid handle, the destructor restores nothing.
            file_.Reset(INVALID_HANDLE_VALUE);
            SetLastError(error);
            return false;
        }
        attributes_ = info.FileAttributes;
    }
    SetLastError(error);
    return true;
}

}  // namespace lumvex::io::win32
