// What only Windows has: its table's entries.
#include <gtest/gtest.h>

#include <algorithm>

#include "io/syscalls.h"

namespace lumvex::io {
namespace {

TEST(SyscallTableTest, NamesEachWindowsEntryOnce) {
    const auto names = SyscallNames();
    for (const char* expected :
         {"SetFileInformationByHandle", "SetEndOfFile", "WriteFile", "FlushFileBuffers",
          "MoveFileExW", "DeleteFileW", "RemoveDirectoryW", "CreateDirectoryW",
          "SetFileAttributesW", "GetDiskFreeSpaceExW", "CreateFileW"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
    }
    EXPECT_EQ(names.size(), 11u);
}

}  // namespace
}  // namespace lumvex::io
