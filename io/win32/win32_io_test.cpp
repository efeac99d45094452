// What only Windows has: its table's entries, names in any script and paths longer than
// 260 characters, files other programs hold open, locks, views whose pages cannot be
// read, and what its files report.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "io/flush.h"
#include "io/io.h"
#include "io/syscalls.h"
#include "testsupport/held_file_win32.h"
#include "testsupport/seam.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SeamWrapper;
using testing::TempDir;
using testing::WriteFile;

// io's form of a path: UTF-8.
std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

TEST(SyscallTableTest, NamesEachWindowsEntryOnce) {
    const auto names = SyscallNames();
    for (const char* expected :
         {"SetFileInformationByHandle", "SetEndOfFile", "WriteFile", "FlushFileBuffers",
          "MoveFileExW", "DeleteFileW", "RemoveDirectoryW", "CreateDirectoryW",
          "SetFileAttributesW", "GetDiskFreeSpaceExW", "CreateFileW"}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
    }
    EXPECT_EQ(names.size(), 11u);
    // What Windows has no call for answers as the interface says, without an entry.
    uint64_t at = 0;
    EXPECT_EQ(Syncfs(0), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(CopyFileRange(0, &at, 1, &at, 1), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(StartWriteback(0, 0, 1), 0);
    EXPECT_EQ(WriteBackAndWait(0, 0, 1), 0);
    EXPECT_FALSE(FlushesWholeFileSystem(0));
}

// Every entry asks the gate once and fails as the gate says, leaving the disk as it was.
TEST(SyscallTableTest, TheGateFailsEachWindowsEntryByName) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    fs::create_directory(dir / "sub");
    auto root = Root::Open(Utf8(dir.path()));
    ASSERT_TRUE(root);
    const UniqueFd file = Open(Utf8(dir / "a"), kOpenRead | kOpenWrite);
    ASSERT_TRUE(file.valid());
    const int folder = root->fd();
    const int fd = file.get();
    uint64_t free_bytes = 0;
    const struct {
        const char* entry;
        std::function<int()> call;
    } cases[] = {
        {"SetFileInformationByHandle", [&] { return Fallocate(fd, 100); }},
        {"SetEndOfFile", [&] { return Ftruncate(fd, 0); }},
        {"WriteFile", [&] { return static_cast<int>(Write(fd, "b", 1)); }},
        {"FlushFileBuffers", [&] { return Fsync(fd); }},
        {"FlushFileBuffers", [&] { return Fsync(folder); }},
        {"MoveFileExW", [&] { return Renameat(folder, "a", folder, "b"); }},
        {"DeleteFileW", [&] { return Unlinkat(folder, "a", false); }},
        {"RemoveDirectoryW", [&] { return Unlinkat(folder, "sub", true); }},
        {"CreateDirectoryW", [&] { return Mkdirat(folder, "new", 0755); }},
        {"SetFileAttributesW", [&] { return Fchmod(fd, 0444); }},
        {"SetFileAttributesW", [&] { return MarkHidden(fd, true); }},
        {"GetDiskFreeSpaceExW", [&] { return Fstatvfs(fd, &free_bytes); }},
        {"CreateFileW",
         [&] { return OpenatCreating(folder, "c", kOpenWrite | kOpenCreateNew, 0600); }},
        {"CreateFileW",
         [&] { return root->OpenBeneath("sub/c", kOpenWrite | kOpenCreateNew).get(); }},
        {"CreateFileW", [&] { return OpenUnnamedTemporary(Utf8(dir.path())).get(); }},
    };
    const auto before = testing::SnapshotTree(dir.path());
    std::vector<std::string_view> named;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        SeamWrapper seam(testing::FailEvery(c.entry, ENOSPC));
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(seam.Count(c.entry), 1);
        named.push_back(c.entry);
    }
    EXPECT_EQ(testing::SnapshotTree(dir.path()), before);
    const auto info = StatAt(folder, "a");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mode, 0666u);
    for (const std::string_view entry : SyscallNames()) {
        EXPECT_NE(std::find(named.begin(), named.end(), entry), named.end()) << entry;
    }
}

// A folder named in Chinese, a file in it renamed, listed, stat-ed and removed, all
// through io: no code page stands between the names and the disk.
TEST(Win32PathTest, NamesInChineseWorkThroughEveryCall) {
    TempDir dir;
    const fs::path folder = dir / fs::path(u8"中文安裝");
    ASSERT_EQ(Mkdirat(kCurrentFolder, Utf8(folder).c_str(), 0755), 0);
    auto root = Root::Open(Utf8(folder));
    ASSERT_TRUE(root);
    const std::string name = reinterpret_cast<const char*>(u8"更新檔.dat");
    const std::string renamed = reinterpret_cast<const char*>(u8"版本.xml");
    UniqueFd file(OpenatCreating(root->fd(), name.c_str(), kOpenWrite | kOpenCreateNew, 0644));
    ASSERT_TRUE(file.valid());
    ASSERT_EQ(WriteAll(file.get(), "12345", 5), 0);
    file.Reset();
    ASSERT_EQ(Renameat(root->fd(), name.c_str(), root->fd(), renamed.c_str()), 0);
    EXPECT_EQ(ListFolder(root->fd()), std::vector<std::string>{renamed});
    const auto info = StatAt(root->fd(), renamed.c_str());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, FileKind::kFile);
    EXPECT_EQ(info->size(), 5u);
    EXPECT_EQ(root->OpenReadable(renamed)->size(), 5u);
    EXPECT_EQ(ReadFile(folder / fs::path(std::u8string(u8"版本.xml"))), "12345");
    ASSERT_EQ(Unlinkat(root->fd(), renamed.c_str(), false), 0);
    EXPECT_EQ(ListFolder(root->fd()), std::vector<std::string>{});
    // A name that is not UTF-8 is refused, not guessed at.
    errno = 0;
    EXPECT_FALSE(StatAt(root->fd(), "\xff\xfe"));
    EXPECT_EQ(errno, EILSEQ);
}

// Paths longer than Windows' old limit of 260 characters, by absolute path and beneath a
// root.
TEST(Win32PathTest, PathsLongerThan260CharactersWork) {
    TempDir dir;
    const std::string component(60, 'd');
    fs::path deep = dir.path();
    std::string relative;
    for (int i = 0; i < 5; ++i) {
        deep /= component;
        relative += component + "/";
        ASSERT_EQ(Mkdirat(kCurrentFolder, Utf8(deep).c_str(), 0755), 0) << i;
    }
    const fs::path file = deep / "file.bin";
    relative += "file.bin";
    ASSERT_GT(Utf8(file).size(), 300u);
    UniqueFd fd = Open(Utf8(file), kOpenRead | kOpenWrite | kOpenCreateNew);
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(WriteAll(fd.get(), "long", 4), 0);
    ASSERT_EQ(Fsync(fd.get()), 0);
    fd.Reset();
    auto root = Root::Open(Utf8(dir.path()));
    ASSERT_TRUE(root);
    {
        const auto readable = root->OpenReadable(relative);
        ASSERT_TRUE(readable);
        char bytes[4] = {};
        EXPECT_EQ(ReadAt(readable->fd.get(), bytes, 4, 0), 4);
        EXPECT_EQ(std::string(bytes, 4), "long");
    }
    std::string leaf;
    UniqueFd parent = root->OpenParent(relative, &leaf);
    ASSERT_TRUE(parent.valid());
    EXPECT_EQ(leaf, "file.bin");
    EXPECT_EQ(Renameat(parent.get(), "file.bin", parent.get(), "moved.bin"), 0);
    EXPECT_EQ(ListFolder(parent.get()), std::vector<std::string>{"moved.bin"});
    EXPECT_EQ(Unlinkat(parent.get(), "moved.bin", false), 0);
    parent.Reset();
    EXPECT_EQ(Unlinkat(kCurrentFolder, Utf8(deep).c_str(), true), 0);
    EXPECT_FALSE(fs::exists(deep));
}

// A root's folder stays where it is while the Root lives: nothing can rename it and put a
// link or another folder under its path, beneath which the root's paths are resolved.
TEST(Win32PathTest, ARootsFolderCannotBeMovedAway) {
    TempDir dir;
    fs::create_directory(dir / "root");
    {
        const auto root = Root::Open(Utf8(dir / "root"));
        ASSERT_TRUE(root);
        EXPECT_FALSE(MoveFileExW((dir / "root").c_str(), (dir / "moved").c_str(), 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(Mkdirat(root->fd(), "inside", 0755), 0);  // and all the while usable
    }
    EXPECT_TRUE(MoveFileExW((dir / "root").c_str(), (dir / "moved").c_str(), 0));
    EXPECT_TRUE(fs::is_directory(dir / "moved" / "inside"));
}

// A file another program holds open without letting it be renamed or removed: the call
// tries again for a moment, then fails with io's own value, whose text says why; it
// succeeds when the other program lets go meanwhile.
TEST(Win32SharingTest, AFileHeldByAnotherProgramIsInUse) {
    TempDir dir;
    auto root = Root::Open(Utf8(dir.path()));
    ASSERT_TRUE(root);
    const int folder = root->fd();
    const struct {
        const char* what;
        std::function<int()> call;
        bool gone;  // "held" is no longer there once the call succeeded
    } cases[] = {
        {"rename", [&] { return Renameat(folder, "held", folder, "moved"); }, true},
        {"remove", [&] { return Unlinkat(folder, "held", false); }, true},
        {"replace", [&] { return Renameat(folder, "other", folder, "held"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir / "held", "held");
        WriteFile(dir / "other", "other");
        {
            testing::HeldFile holder(dir / "held");
            ASSERT_TRUE(holder.valid());
            errno = 0;
            EXPECT_EQ(c.call(), -1);
            EXPECT_EQ(errno, kInUseByAnotherProgram);
            EXPECT_EQ(ReadFile(dir / "held"), "held");
        }
        {
            testing::HeldFile holder(dir / "held");
            ASSERT_TRUE(holder.valid());
            std::thread letting_go([&holder] {
                Sleep(10);
                holder.Close();
            });
            EXPECT_EQ(c.call(), 0);
            letting_go.join();
        }
        EXPECT_EQ(fs::exists(dir / "held"), !c.gone);
        fs::remove(dir / "moved");
        fs::remove(dir / "held");
        fs::remove(dir / "other");
    }
    EXPECT_EQ(ErrorText(kInUseByAnotherProgram), "it is in use by another program");
}

// POSIX removes and replaces a file whatever its mode; so does io on Windows, and a file
// that lives on under another name keeps its read-only attribute.
TEST(Win32AttributeTest, ReadOnlyFilesAreRemovedAndReplacedAsOnPosix) {
    TempDir dir;
    auto root = Root::Open(Utf8(dir.path()));
    ASSERT_TRUE(root);
    for (const char* name : {"removed", "replaced", "shared"}) {
        WriteFile(dir / name, name);
        const UniqueFd fd = root->OpenBeneath(name, kOpenRead);
        ASSERT_EQ(Fchmod(fd.get(), 0444), 0);
    }
    fs::create_hard_link(dir / "shared", dir / "other-name");
    WriteFile(dir / "new", "new");
    EXPECT_EQ(Unlinkat(root->fd(), "removed", false), 0);
    EXPECT_EQ(Renameat(root->fd(), "new", root->fd(), "replaced"), 0);
    EXPECT_EQ(Unlinkat(root->fd(), "shared", false), 0);
    EXPECT_FALSE(fs::exists(dir / "removed"));
    EXPECT_EQ(ReadFile(dir / "replaced"), "new");
    const auto other = StatAt(root->fd(), "other-name");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->mode, 0444u);
    EXPECT_EQ(other->links, 1u);
}

// What a file reports: kind, size, links, identity, times and mode; and what marks it
// hidden.
TEST(Win32AttributeTest, StatReportsWhatTheFileIs) {
    TempDir dir;
    WriteFile(dir / "f", "12345");
    fs::create_hard_link(dir / "f", dir / "g");
    fs::create_directory(dir / "d");
    auto root = Root::Open(Utf8(dir.path()));
    ASSERT_TRUE(root);
    const auto f = StatAt(root->fd(), "f");
    const auto g = StatAt(root->fd(), "g");
    const auto d = StatAt(root->fd(), "d");
    ASSERT_TRUE(f && g && d);
    EXPECT_EQ(f->kind, FileKind::kFile);
    EXPECT_EQ(f->size(), 5u);
    EXPECT_EQ(f->links, 2u);
    EXPECT_EQ(f->mode, 0666u);
    EXPECT_EQ(f->identity, g->identity);
    EXPECT_EQ(d->kind, FileKind::kFolder);
    EXPECT_EQ(d->mode, 0777u);
    EXPECT_NE(d->identity.inode, f->identity.inode);
    // Times are from 1970, in nanoseconds: a file made just now is after 2020.
    EXPECT_GT(f->identity.modified_ns, int64_t{1577836800} * 1000000000);
    EXPECT_GT(f->identity.changed_ns, int64_t{1577836800} * 1000000000);

    UniqueFd fd = root->OpenBeneath("f", kOpenRead | kOpenWrite);
    ASSERT_EQ(MarkHidden(fd.get(), true), 0);
    EXPECT_NE(GetFileAttributesW((dir / "f").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    ASSERT_EQ(MarkHidden(fd.get(), false), 0);
    EXPECT_EQ(GetFileAttributesW((dir / "f").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    errno = 0;
    EXPECT_FALSE(root->OpenBeneath("f", kOpenFolder).valid());
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_FALSE(root->OpenBeneath("d", kOpenWrite).valid());
    EXPECT_EQ(errno, EISDIR);
}

// Writes go where SeekTo put them, and reads at an offset do not move that; a nameless
// temporary file is gone once closed.
TEST(Win32DescriptorTest, WritesReadsAndTemporaryFiles) {
    TempDir dir;
    UniqueFd fd = Open(Utf8(dir / "f"), kOpenRead | kOpenWrite | kOpenCreateNew);
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(WriteAll(fd.get(), "abcdef", 6), 0);
    char byte = 0;
    ASSERT_EQ(ReadAt(fd.get(), &byte, 1, 0), 1);
    ASSERT_EQ(WriteAll(fd.get(), "gh", 2), 0);
    ASSERT_EQ(SeekTo(fd.get(), 1), 0);
    const UniqueFd duplicate = Duplicate(fd.get());
    ASSERT_TRUE(duplicate.valid());
    ASSERT_EQ(WriteAll(duplicate.get(), "B", 1), 0);  // shares the offset
    ASSERT_EQ(WriteAll(fd.get(), "C", 1), 0);
    EXPECT_EQ(ReadAt(fd.get(), &byte, 1, 100), 0);
    ASSERT_EQ(Allocate(fd.get(), 10), 0);
    fd.Reset();
    EXPECT_EQ(ReadFile(dir / "f"), std::string("aBCdefgh\0\0", 10));

    UniqueFd temporary = OpenUnnamedTemporary(Utf8(dir.path()));
    ASSERT_TRUE(temporary.valid());
    ASSERT_EQ(WriteAll(temporary.get(), "spill", 5), 0);
    char back[5] = {};
    EXPECT_EQ(ReadAt(temporary.get(), back, 5, 0), 5);
    EXPECT_EQ(std::string(back, 5), "spill");
    EXPECT_EQ(temporary.Close(), 0);
    const auto root = Root::Open(Utf8(dir.path()));
    ASSERT_TRUE(root);
    EXPECT_EQ(ListFolder(root->fd()), std::vector<std::string>{"f"});
    uint64_t free_bytes = 0;
    EXPECT_EQ(Fstatvfs(root->fd(), &free_bytes), 0);
    EXPECT_GT(free_bytes, 0u);
    EXPECT_EQ(Fsync(root->fd()), 0);  // a folder is flushed through a handle of its own
}

// A lock shuts out every other descriptor, of this process too, until it is closed; a
// folder's lock does the same and leaves the folder free to work in.
TEST(Win32LockTest, LocksShutOutOtherDescriptorsUntilClosed) {
    TempDir dir;
    WriteFile(dir / "lock", "");
    fs::create_directory(dir / "folder");
    for (const char* name : {"lock", "folder"}) {
        SCOPED_TRACE(name);
        const std::string path = Utf8(dir / name);
        UniqueFd first = Open(path, kOpenRead);
        const UniqueFd second = Open(path, kOpenRead);
        ASSERT_TRUE(first.valid() && second.valid());
        ASSERT_EQ(TryLockExclusive(first.get()), 0);
        errno = 0;
        EXPECT_EQ(TryLockExclusive(second.get()), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        first.Reset();
        EXPECT_EQ(TryLockExclusive(second.get()), 0);
    }
    const auto root = Root::Open(Utf8(dir / "folder"));
    ASSERT_TRUE(root);
    ASSERT_EQ(TryLockExclusive(root->fd()), 0);
    EXPECT_EQ(Mkdirat(root->fd(), "inside", 0755), 0);
    EXPECT_EQ(Unlinkat(root->fd(), "inside", true), 0);
}

// Ends the process at once on an exception nothing handled, without a debugger.
LONG CALLBACK EndProcess(EXCEPTION_POINTERS*) {
    return EXCEPTION_EXECUTE_HANDLER;
}

void RaiseInPageErrorOutsideEveryMapping() {
    SetUnhandledExceptionFilter(EndProcess);
    static uint8_t elsewhere;
    const ULONG_PTR at[] = {0, reinterpret_cast<ULONG_PTR>(&elsewhere), 0};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, EXCEPTION_NONCONTINUABLE, 3, at);
}

// A page of a view that cannot be read (EXCEPTION_IN_PAGE_ERROR, raised here as the
// system raises it) reads as zeros, marks only its own mapping damaged and lets the
// program go on; the rest of that view then reads as zeros too.
TEST(Win32MappingTest, APageThatCannotBeReadMarksTheMappingDamaged) {
    TempDir dir;
    const size_t size = 64 << 10;
    WriteFile(dir / "f", std::string(size, 'x'));
    WriteFile(dir / "g", std::string(size, 'y'));
    const UniqueFd fd = Open(Utf8(dir / "f"), kOpenRead);
    const UniqueFd other = Open(Utf8(dir / "g"), kOpenRead);
    auto reading = Mapping::ForReading(fd.get(), size);
    auto untouched = Mapping::ForReading(other.get(), size);
    ASSERT_TRUE(reading && untouched);
    EXPECT_EQ(reading->bytes()[size / 2], 'x');
    const uint8_t* faulting = reading->bytes().data() + size / 2 + 7;
    const ULONG_PTR information[] = {0, reinterpret_cast<ULONG_PTR>(faulting),
                                     static_cast<ULONG_PTR>(0xC000009C)};
    RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 3, information);
    EXPECT_TRUE(reading->damaged());
    EXPECT_EQ(*faulting, 0);
    EXPECT_EQ(reading->bytes()[0], 0);  // another page, replaced as it is touched
    EXPECT_EQ(reading->bytes()[size - 1], 0);
    EXPECT_FALSE(untouched->damaged());
    EXPECT_EQ(untouched->bytes()[size - 1], 'y');
    Mapping moved = std::move(*reading);
    EXPECT_TRUE(moved.damaged());
    moved = Mapping();
    auto again = Mapping::ForReading(fd.get(), size);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->damaged());
    EXPECT_EQ(again->bytes()[size - 1], 'x');
    // Such a fault anywhere else is not ours to cure.
    EXPECT_DEATH(RaiseInPageErrorOutsideEveryMapping(), "");
}

// A view written through a mapping reaches the file as read through io; a file cannot be
// cut short while it is mapped, which is what keeps the engine's views whole here.
TEST(Win32MappingTest, AMappedFileIsReadThroughIoAndCannotBeCutShort) {
    TempDir dir;
    UniqueFd fd = Open(Utf8(dir / "f"), kOpenRead | kOpenWrite | kOpenCreateNew);
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(Allocate(fd.get(), 8192), 0);
    {
        auto writing = Mapping::ForWriting(fd.get(), 8192);
        ASSERT_TRUE(writing);
        std::fill(writing->writable().begin(), writing->writable().end(), 'w');
        writing->Populate(0, 8192, true);
        errno = 0;
        EXPECT_EQ(Ftruncate(fd.get(), 100), -1);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_FALSE(writing->damaged());
    }
    char bytes[3] = {};
    EXPECT_EQ(ReadAt(fd.get(), bytes, 3, 8189), 3);
    EXPECT_EQ(std::string(bytes, 3), "www");
    EXPECT_EQ(Ftruncate(fd.get(), 100), 0);
}

}  // namespace
}  // namespace lumvex::io
