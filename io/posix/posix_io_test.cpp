// What only POSIX systems have: their table's entries, FIFOs where files are expected,
// and files cut short under a mapping (SIGBUS).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "io/io.h"
#include "io/syscalls.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(SyscallTableTest, NamesEachEntryOnce) {
    const auto names = SyscallNames();
    for (const char* expected :
         {"fallocate", "ftruncate", "write", "fsync", "syncfs", "renameat", "unlinkat", "mkdirat",
          "fchmod", "fstatvfs", "openat", "copy_file_range", "sync_file_range", "fsetxattr",
          "fremovexattr"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
    }
}

// A FIFO neither blocks the open nor passes: an open for reading would wait for a writer
// forever.
TEST(OpenReadableTest, RefusesAFifoWithoutBlocking) {
    TempDir dir;
    fs::create_directories(dir / "root");
    ASSERT_EQ(mkfifo((dir / "root" / "fifo").c_str(), 0600), 0);
    auto root = Root::Open((dir / "root").string());
    ASSERT_TRUE(root);
    errno = 0;
    EXPECT_FALSE(root->OpenReadable("fifo"));
    EXPECT_EQ(errno, kNotRegularFile);
    errno = 0;
    EXPECT_FALSE(OpenReadable((dir / "root" / "fifo").string()));
    EXPECT_EQ(errno, kNotRegularFile);
}

// A file cut short under a mapping does not kill the process: the pages past its new
// end read as zeros, and the mapping says it was damaged.
TEST(MappingTest, AFileTruncatedUnderAMappingMarksItDamaged) {
    TempDir dir;
    const size_t size = 64 << 10;
    WriteFile(dir / "f", std::string(size, 'x'));
    WriteFile(dir / "g", std::string(size, 'y'));
    UniqueFd fd = Open((dir / "f").string(), kOpenRead | kOpenWrite);
    UniqueFd other = Open((dir / "g").string(), kOpenRead);
    auto reading = Mapping::ForReading(fd.get(), size);
    auto writing = Mapping::ForWriting(fd.get(), size);
    auto untouched = Mapping::ForReading(other.get(), size);
    ASSERT_TRUE(reading && writing && untouched);
    ASSERT_EQ(ftruncate(fd.get(), 100), 0);

    size_t xs = 0;
    for (uint8_t byte : reading->bytes()) {
        xs += byte == 'x' ? 1 : 0;
    }
    EXPECT_EQ(xs, 100u);
    EXPECT_TRUE(reading->damaged());
    EXPECT_FALSE(writing->damaged());
    writing->writable()[size - 1] = 'z';  // a page past the end, written
    EXPECT_TRUE(writing->damaged());
    EXPECT_EQ(untouched->bytes()[size - 1], 'y');
    EXPECT_FALSE(untouched->damaged());

    // A moved mapping keeps its mark; a new mapping of the same file starts clean.
    Mapping moved = std::move(*reading);
    EXPECT_TRUE(moved.damaged());
    auto again = Mapping::ForReading(fd.get(), 100);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->damaged());
}

}  // namespace
}  // namespace lumvex::io
