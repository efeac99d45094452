// The run lock on real folders: one holder at a time, never through a link or on a
// special file, and the lock file stays for the next run.
#include "engine/apply/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
        void (*plant)(const fs::path& lock, const fs::path& outside);
        const char* kind;  // as the messages name it
        bool repairable;
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside, lock); },
         "a symbolic link", true},
        {"a dangling link",
         [](const fs::path& lock, const fs::path& outside) {
             fs::create_symlink(outside / "nothing", lock);
         },
         "a symbolic link", true},
        {"a FIFO",
         [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); },
         "a FIFO", true},
        {"an empty folder",
         [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, "a folder",
         true},
        {"a folder with a file",
         [](const fs::path& lock, const fs::path&) { WriteFile(lock / "kept", "kept"); },
         "a folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path install = dir / c.name;
        fs::create_directory(install);
        c.plant(install / kRunLockName, dir / "outside");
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
    EXPECT_TRUE(RepairRunLock((dir / "a FIFO").string(), &done, &error)) << error;
    EXPECT_TRUE(done.empty()) << done;
    fs::create_directory(dir / "fresh");
    EXPECT_TRUE(RepairRunLock((dir / "fresh").string(), &done, &error)) << error;
    EXPECT_FALSE(fs::exists(dir / "fresh" / kRunLockName));
}

// What RunLock::Take in a child process running as `uid` gives: 0 held, 1 busy, 2 failed
// or unusable, with its message appended to `*error`.
int TakeAs(uid_t uid, const fs::path& install, std::string* error) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        if (setgid(uid) != 0 || setuid(uid) != 0) {
            _exit(3);
        }
        const RunLock lock = RunLock::Take(install.string());
        const std::string& text = lock.error();
        const ssize_t ignored = write(pipe_fds[1], text.data(), text.size());
        (void)ignored;
        _exit(lock.held() ? 0 : lock.status() == RunLock::Status::kBusy ? 1 : 2);
    }
    close(pipe_fds[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        error->append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A run by an administrator under a strict umask makes a lock file every user can read,
// so the player's later runs can still take the lock; a lock file made unreadable by
// others (as older versions did under such a umask) is refused with what to do about it.
TEST(RunLockTest, TheLockFileServesEveryUserWhateverTheMakersUmask) {
    TempDir dir;
    const fs::path install = dir / "install";
    fs::create_directory(install);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(install, fs::perms::all);
    for (const mode_t mask : {mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        fs::remove(install / kRunLockName);
        const mode_t previous = umask(mask);
        const bool held = RunLock::Take(install.string()).held();
        umask(previous);
        EXPECT_TRUE(held);
        struct stat info;
        ASSERT_EQ(stat((install / kRunLockName).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, kRunLockMode);
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "taking the lock as a second user needs root, to become that user";
    }
    constexpr uid_t kPlayer = 65534;  // nobody
    std::string error;
    EXPECT_EQ(TakeAs(kPlayer, install, &error), 0) << error;

    ASSERT_EQ(chmod((install / kRunLockName).c_str(), 0600), 0);
    error.clear();
    EXPECT_EQ(TakeAs(kPlayer, install, &error), 2);
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_NE(error.find("chmod a+r " + (install / kRunLockName).string()), std::string::npos)
        << error;
}

}  // namespace
}  // namespace lumvex::apply
