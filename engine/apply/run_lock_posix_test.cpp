// The run lock across users (POSIX only: a file's mode, the maker's umask, and a second
// user reached through fork and setuid, none of which Windows has): a lock file every user
// can read, whoever made it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/apply/run_lock.h"
#include "testsupport/testsupport.h"

namespace lumvex::apply {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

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
