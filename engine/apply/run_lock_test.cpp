// The run lock on real folders: one holder at a time, never through a link or on a
// special file, and the lock file stays for the next run. Who may take it under which
// umask is in run_lock_posix_test.cpp.
#include "engine/apply/run_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "testsupport/links.h"
#include "testsupport/testsupport.h"

namespace lumvex::apply {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(RunLockTest, OneHolderAtATimeAndTheLockFileStays) {
    TempDir dir;
    {
        const RunLock first = RunLock::Take(dir.path().string());
        ASSERT_TRUE(first.held()) << first.error();
        // A second open of the lock file conflicts even within this process.
        const RunLock second = RunLock::Take(dir.path().string());
        EXPECT_EQ(second.status(), RunLock::Status::kBusy);
        EXPECT_NE(second.error().find("another patch"), std::string::npos) << second.error();
    }
    EXPECT_TRUE(fs::is_regular_file(dir / kRunLockName));
    EXPECT_TRUE(RunLock::Take(dir.path().string()).held());
    EXPECT_TRUE(fs::is_regular_file(dir / kRunLockName));
}

// Whatever stands in the lock file's place and is not a regular file blocks every run,
// with a message that says what to remove; RepairRunLock removes it where nothing is
// lost (never what a link points to, never a folder's content).
TEST(RunLockTest, WhatIsNotALockFileIsRefusedAndRepairedWhereThatIsSafe) {
    TempDir dir;
    WriteFile(dir / "outside", "outside");
    struct Case {
        const char* name;
        // Puts it in place; false where the system cannot make it for this user.
        bool (*plant)(const fs::path& lock, const fs::path& outside);
        const char* kind;  // as the messages name it
        bool repairable;
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& lock, const fs::path& outside) {
             return testing::MakeSymbolicLink(outside, lock);
         },
         "a symbolic link", true},
        {"a dangling link",
         [](const fs::path& lock, const fs::path& outside) {
             return testing::MakeSymbolicLink(outside / "nothing", lock);
         },
         "a symbolic link", true},
#ifndef _WIN32
        // POSIX only: Windows has no FIFO in its file system.
        {"a FIFO",
         [](const fs::path& lock, const fs::path&) { return mkfifo(lock.c_str(), 0644) == 0; },
         "a FIFO", true},
#endif
        {"an empty folder",
         [](const fs::path& lock, const fs::path&) { return fs::create_directory(lock); },
         "a folder", true},
        {"a folder with a file",
         [](const fs::path& lock, const fs::path&) {
             WriteFile(lock / "kept", "kept");
             return true;
         },
         "a folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path install = dir / c.name;
        fs::create_directory(install);
        if (!c.plant(install / kRunLockName, dir / "outside")) {
            continue;  // no symbolic links for this user here (Wine)
        }
        const RunLock lock = RunLock::Take(install.string());
        EXPECT_EQ(lock.status(), RunLock::Status::kUnusable);
        EXPECT_NE(lock.error().find(std::string(kRunLockName) + ": is " + c.kind +
                                    ", not the lock file; remove it"),
                  std::string::npos)
            << lock.error();

        std::string done;
        std::string error;
        EXPECT_EQ(RepairRunLock(install.string(), &done, &error), c.repairable) << error;
        if (c.repairable) {
            EXPECT_NE(done.find(std::string("removed ") + c.kind), std::string::npos) << done;
            EXPECT_TRUE(RunLock::Take(install.string()).held());
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(install / kRunLockName)));
        } else {
            EXPECT_NE(error.find("holds files"), std::string::npos) << error;
            EXPECT_EQ(ReadFile(install / kRunLockName / "kept"), "kept");
        }
    }
    EXPECT_EQ(ReadFile(dir / "outside"), "outside");
    EXPECT_EQ(RunLock::Take((dir / "missing").string()).status(), RunLock::Status::kFailed);

    // A lock file that is fine, or none at all, is left alone.
    std::string done;
    std::string error;
    EXPECT_TRUE(RepairRunLock((dir / "an empty folder").string(), &done, &error)) << error;
    EXPECT_TRUE(done.empty()) << done;
    fs::create_directory(dir / "fresh");
    EXPECT_TRUE(RepairRunLock((dir / "fresh").string(), &done, &error)) << error;
    EXPECT_FALSE(fs::exists(dir / "fresh" / kRunLockName));
}

}  // namespace
}  // namespace lumvex::apply
