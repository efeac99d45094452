// What a file is, on Windows: kind, size, links, identity and times, from its handle.
#include <windows.h>

#include <cerrno>

#include "io/io.h"
#include "io/win32/errors.h"
#include "io/win32/handles.h"
#include "io/win32/open.h"
#include "io/win32/paths.h"

namespace lumvex::io {
namespace {

// FILETIME counts 100 ns from 1601-01-01; io counts nanoseconds from 1970-01-01.
constexpr int64_t kFileTimeAt1970 = 116444736000000000;

int64_t Nanoseconds(int64_t file_time) {
    // Subtracted before scaling, since a present-day FILETIME times 100 does not fit in int64_t.
    // One second after the start of 1970 is 116444736010000000, which leaves 10000000 ticks, or
    // 1000000000 ns. Earlier times come out negative.
    return (file_time - kFileTimeAt1970) * 100;
}

int64_t Nanoseconds(const FILETIME& time) {
    // Widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
    return Nanoseconds(static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                            time.dwLowDateTime));
}

FileKind KindOf(HANDLE handle, const FILE_ATTRIBUTE_TAG_INFO& tag) {
    // Asked first: a junction or a link to a folder carries the directory attribute too and would
    // pass for a folder.
    if (win32::IsLink(tag)) {
        return FileKind::kLink;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileKind::kFolder;
    }
    // Pipes and consoles have handles as well, but are not disk files.
    return GetFileType(handle) == FILE_TYPE_DISK ? FileKind::kFile : FileKind::kOther;
}

std::optional<FileInfo> InfoOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION by_handle;
    FILE_BASIC_INFO basic;
    FILE_ATTRIBUTE_TAG_INFO tag;
    // Three queries, because the first has no change time and no reparse tag. If one fails,
    // nothing is returned rather than a half-filled FileInfo.
    if (!GetFileInformationByHandle(handle, &by_handle) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !win32::AttributesOf(handle, &tag)) {
        win32::FailWithLastError();
        return std::nullopt;
    }
    FileInfo info;
    info.kind = KindOf(handle, tag);
    if (info.kind == FileKind::kFolder) {
        // A folder's read-only attribute does not stop entries from being made in it, so it is
        // left out of the mode.
        info.mode = 0777;
    } else {
        info.mode = (by_handle.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    }
    info.links = by_handle.nNumberOfLinks;
    info.identity.device = by_handle.dwVolumeSerialNumber;
    // Two 32-bit halves make one number: high 2 and low 5 give 8589934597.
    info.identity.inode =
        (static_cast<uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow;
    info.identity.size =
        (static_cast<uint64_t>(by_handle.nFileSizeHigh) << 32) | by_handle.nFileSizeLow;
    info.identity.modified_ns = Nanoseconds(by_handle.ftLastWriteTime);
    // Unlike the last write time, this also moves when only attributes or the name change.
    info.identity.changed_ns = Nanoseconds(basic.ChangeTime.QuadPart);
    return info;
}

}  // namespace

std::optional<FileInfo> Stat(int fd) {
    const HANDLE handle = win32::HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    return InfoOf(handle);
}

std::optional<FileInfo> StatAt(int dir, const char* name) {
    // kOpenLocate without kOpenFolder opens a link itself, so the result describes the link and
    // not its target.
    const auto path = win32::PathAt(dir, name);
    // Asks only for attributes, which no other program's sharing mode can refuse.
    const UniqueFd fd(path ? win32::OpenPath(*path, kOpenLocate) : -1);
    if (!fd.valid()) {
        return std::nullopt;
    }
    // The descriptor takes a place in the table until this returns, so a full table makes the call
    // fail too.
    return Stat(fd.get());
}

}  // namespace lumvex::io
