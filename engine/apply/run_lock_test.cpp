// The run lock on real folders: one holder at a time, never through a link or on a
// special file, and the lock file stays for the next run.
#include "engine/apply/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST(RunLockTest, RefusesWhatIsNotARegularFileOfTheFolder) {
    TempDir dir;
    WriteFile(dir / "outside", "outside");
    struct Case {
        const char* name;
        void (*plant)(const fs::path& lock, const fs::path& outside);
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside, lock); }},
        {"a FIFO",
         [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path install = dir / c.name;
        fs::create_directory(install);
        c.plant(install / kRunLockName, dir / "outside");
        const RunLock lock = RunLock::Take(install.string());
        EXPECT_EQ(lock.status(), RunLock::Status::kFailed);
        EXPECT_NE(lock.error().find(kRunLockName), std::string::npos) << lock.error();
    }
    EXPECT_EQ(ReadFile(dir / "outside"), "outside");
    EXPECT_EQ(RunLock::Take((dir / "missing").string()).status(), RunLock::Status::kFailed);
}

}  // namespace
}  // namespace lumvex::apply
