// The system-call table's entries by what they do, for tests that fail or count a call on
// every platform: each platform names its entries after its own calls (io/syscalls.h).
// The calls only one platform has (syncfs, copy_file_range, sync_file_range, the
// extended attributes of POSIX) are named by their tests themselves, which only that
// platform builds.
#pragma once

#include <string_view>

namespace lumvex::testing::seam {

#ifdef _WIN32
inline constexpr std::string_view kAllocate = "SetFileInformationByHandle";
inline constexpr std::string_view kTruncate = "SetEndOfFile";
inline constexpr std::string_view kWrite = "WriteFile";
inline constexpr std::string_view kFlush = "FlushFileBuffers";
inline constexpr std::string_view kRename = "MoveFileExW";
inline constexpr std::string_view kRemoveFile = "DeleteFileW";
inline constexpr std::string_view kRemoveFolder = "RemoveDirectoryW";
inline constexpr std::string_view kMakeFolder = "CreateDirectoryW";
inline constexpr std::string_view kChangeMode = "SetFileAttributesW";
inline constexpr std::string_view kFreeRoom = "GetDiskFreeSpaceExW";
inline constexpr std::string_view kCreate = "CreateFileW";
#else
inline constexpr std::string_view kAllocate = "fallocate";
inline constexpr std::string_view kTruncate = "ftruncate";
inline constexpr std::string_view kWrite = "write";
inline constexpr std::string_view kFlush = "fsync";
inline constexpr std::string_view kRename = "renameat";
inline constexpr std::string_view kRemoveFile = "unlinkat";
inline constexpr std::string_view kRemoveFolder = "unlinkat";
inline constexpr std::string_view kMakeFolder = "mkdirat";
inline constexpr std::string_view kChangeMode = "fchmod";
inline constexpr std::string_view kFreeRoom = "fstatvfs";
inline constexpr std::string_view kCreate = "openat";
#endif

}  // namespace lumvex::testing::seam
