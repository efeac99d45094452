/*
 * Opens an entry by its full path without being led astray by a link in the last place. OpenPath
 * turns io's flags into Win32 rights, opens the entry itself, then looks at its attributes through
 * the handle, so the checks and the descriptor concern the same entry. A reparse point that is no
 * link is opened a second time for its content and compared with the first. Only a handle that
 * passes every check goes into the descriptor table; on an early return OwnedHandle closes it.
 */
#include "io/win32/open.h"

#include <cerrno>

#include "io/win32/errors.h"
#include "io/win32/handles.h"
#include "io/win32/owned_handle.h"
#include "io/win32/retry.h"

namespace lumvex::io::win32 {
namespace {

DWORD AccessFor(OpenFlags flags) {
    DWORD access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    if ((flags & kOpenLocate) != 0) {
        return access;
    }
    if ((flags & kOpenWrite) != 0) {
        access |= GENERIC_WRITE;
    }
    // Reading is the default: kOpenFolder alone gets GENERIC_READ, while kOpenWrite alone does
    // not.
    if ((flags & kOpenRead) != 0 || (flags & kOpenWrite) == 0) {
        access |= GENERIC_READ;
    }
    return access;
}

DWORD ShareFor(Sharing sharing) {
    return sharing == Sharing::kAll ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                    : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

HANDLE CreateRetrying(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flags) {
    // Each attempt overwrites this, so after the last one it holds either the open handle or
    // INVALID_HANDLE_VALUE.
    HANDLE handle = INVALID_HANDLE_VALUE;
    RetryWhileInUse([&] {
        handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return handle != INVALID_HANDLE_VALUE;
    });
    return handle;
}

// A file index is unique only within its volume, so the serial number is compared too. A failed
// query counts as a different file.
bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh &&
           first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

bool AttributesOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO* info) {
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, info, sizeof *info) != 0;
}

bool IsLink(const FILE_ATTRIBUTE_TAG_INFO& info) {
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(info.ReparseTag);
}

int OpenPath(const std::wstring& path, OpenFlags flags, Sharing sharing) {
    // Sharing binds only opens that ask for more than attributes.
    const DWORD access = AccessFor(flags) | (sharing == Sharing::kNoDelete ? FILE_TRAVERSE : 0);
    // kOpenExclusive shares nothing, whatever `sharing` says.
    const DWORD share = (flags & kOpenExclusive) != 0 ? 0 : ShareFor(sharing);
    const DWORD disposition = (flags & kOpenCreateNew) != 0 ? CREATE_NEW : OPEN_EXISTING;
    // Without FILE_FLAG_OPEN_REPARSE_POINT the system follows whatever the entry is.
    const bool follow = (flags & kOpenFollowLink) != 0;
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and it is not yet known
    // here whether the entry is one.
    const DWORD open_flags =
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    OwnedHandle handle(CreateRetrying(path, access, share, disposition, open_flags));
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!handle.valid() || !AttributesOf(handle.get(), &info)) {
        return FailOnPath(path);
    }
    // With kOpenFolder a link is refused even for kOpenLocate, since a link is not the folder it
    // names.
    const bool locate_link = (flags & kOpenLocate) != 0 && (flags & kOpenFolder) == 0;
    if (IsLink(info) && !locate_link && !follow) {
        return FailWith(ELOOP);
    }
    if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !IsLink(info) && !follow) {
        // Opened again as the file it stands for; it must be the same file, or something
        // put a link in its place meanwhile.
        OwnedHandle content(
            CreateRetrying(path, access, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
        if (!content.valid()) {
            return FailOnPath(path);
        }
        // Both handles are open during the comparison, so neither file's index can have passed to
        // a newer file.
        if (!SameFile(handle.get(), content.get())) {
            return FailWith(ELOOP);
        }
        // Closes the first handle and keeps the second. `info` still comes from the first, which
        // is fine for the folder test below now that both are known to be the same file.
        handle.Reset(content.Release());
    }
    const bool folder = (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((flags & kOpenFolder) != 0 && !folder) {
        return FailWith(ENOTDIR);
    }
    // Only kOpenWrite without kOpenFolder is refused; with both flags set, the masked value
    // differs from kOpenWrite and the folder is opened.
    if (folder && (flags & (kOpenWrite | kOpenFolder)) == kOpenWrite) {
        return FailWith(EISDIR);
    }
    // Ownership passes to Adopt, which closes the handle itself if the table is full. The empty
    // `position` makes it start a write offset at 0.
    return Adopt({.handle = handle.Release(), .path = path, .folder = folder, .position = {}});
}

}  // namespace lumvex::io::win32
