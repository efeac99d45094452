// The names in a folder, on Windows.
#include <windows.h>

#include <cerrno>
#include <vector>

#include "io/io.h"
#include "io/win32/errors.h"
#include "io/win32/handles.h"
#include "io/win32/owned_handle.h"
#include "io/win32/paths.h"

namespace lumvex::io {
namespace {

constexpr size_t kBufferSize = 64 << 10;

// Adds the names of one buffer of FILE_ID_BOTH_DIR_INFO records to `names`.
void AddNames(const std::vector<std::byte>& buffer, std::vector<std::string>* names) {
    size_t at = 0;
    while (true) {
        const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
        const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
            names->push_back(win32::Narrow(name));
        }
        if (record->NextEntryOffset == 0) {
            return;
        }
        at += record->NextEntryOffset;
    }
}

}  // namespace

std::optional<std::vector<std::string>> ListFolder(int dir_fd) {
    // Listed through a handle of its own, with the right to list (the descriptor may be
    // one only to work "at"), from the start.
    const auto path = win32::FolderPathOf(dir_fd);
    if (!path) {
        return std::nullopt;
    }
    const win32::OwnedHandle folder(
        CreateFileW(path->c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) {
        win32::FailWithLastError();
        return std::nullopt;
    }
    std::vector<std::byte> buffer(kBufferSize);
    std::vector<std::string> names;
    for (auto kind = FileIdBothDirectoryRestartInfo;; kind = FileIdBothDirectoryInfo) {
        if (!GetFileInformationByHandleEx(folder.get(), kind, buffer.data(),
                                          static_cast<DWORD>(buffer.size()))) {
            if (GetLastError() == ERROR_NO_MORE_FILES) {
                return names;
            }
            win32::FailWithLastError();
            return std::nullopt;
        }
        AddNames(buffer, &names);
    }
}

}  // namespace lumvex::io
