// The system-call table and the seam in front of it: calls counted and failed by the
// entry's name, from any thread; a gate that answers a call; names the table lacks.
#include "io/syscalls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "io/io.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"

namespace lumvex::io {
namespace {

namespace seam = testing::seam;
using testing::SeamWrapper;
using testing::TempDir;

// Every call the tests fail by what it does has an entry of its own name.
TEST(SyscallTableTest, NamesEachPortableCall) {
    const auto names = SyscallNames();
    for (const std::string_view expected :
         {seam::kAllocate, seam::kTruncate, seam::kWrite, seam::kFlush, seam::kRename,
          seam::kRemoveFile, seam::kRemoveFolder, seam::kMakeFolder, seam::kChangeMode,
          seam::kFreeRoom, seam::kCreate}) {
        EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
    }
}

// Writes from several threads at once are all counted, each under its own number.
TEST(SyscallTableTest, CountsCallsFromEveryThread) {
    TempDir dir;
    constexpr int kThreads = 4;
    constexpr int kWrites = 500;
    SeamWrapper seam;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&dir, t] {
            const std::string path = (dir / ("f" + std::to_string(t))).string();
            const UniqueFd fd(
                OpenatCreating(kCurrentFolder, path.c_str(), kOpenWrite | kOpenCreateNew, 0600));
            for (int i = 0; i < kWrites && fd.valid(); ++i) {
                WriteAll(fd.get(), "x", 1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(seam.Count(seam::kCreate), kThreads);
    EXPECT_EQ(seam.Count(seam::kWrite), kThreads * kWrites);
    EXPECT_EQ(seam.Count(seam::kFlush), 0);
}

// The seam fails the nth call of one entry only, and a gate can answer a call itself.
TEST(SyscallTableTest, FailsTheNthCallOfAnEntryAndLetsAGateAnswer) {
    TempDir dir;
    const UniqueFd fd(OpenatCreating(kCurrentFolder, (dir / "f").string().c_str(),
                                     kOpenRead | kOpenWrite | kOpenCreateNew, 0600));
    ASSERT_TRUE(fd.valid());
    {
        const SeamWrapper seam(testing::FailNth(seam::kFlush, 2, EIO));
        EXPECT_EQ(Fsync(fd.get()), 0);
        EXPECT_EQ(Fsync(fd.get()), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(Fsync(fd.get()), 0);
        EXPECT_EQ(Ftruncate(fd.get(), 0), 0);
    }
    const SeamWrapper seam([](const testing::SeamCallArgs& args) {
        if (!(args.call == seam::kFreeRoom)) {
            return testing::kRunRealCall;
        }
        *args.free_bytes = 12345;
        return testing::kAnsweredByGate;
    });
    uint64_t free_bytes = 0;
    EXPECT_EQ(Fstatvfs(fd.get(), &free_bytes), 0);
    EXPECT_EQ(free_bytes, 12345u);
}

// A name the table lacks is a mistake in the test, said out loud rather than never
// matching.
TEST(SyscallTableDeathTest, ANameTheTableLacksEndsTheTest) {
    EXPECT_DEATH(testing::FailEvery("rename", EIO), "no entry \"rename\"");
    EXPECT_DEATH(testing::FailNth("fsynk", 1, EIO), "no entry \"fsynk\"");
    EXPECT_DEATH(
        {
            const SeamWrapper seam;
            seam.Count("allocate");
        },
        "no entry \"allocate\"");
    EXPECT_DEATH(
        {
            const SeamWrapper seam([](const testing::SeamCallArgs& args) {
                return args.call == "write_all" ? EIO : testing::kRunRealCall;
            });
            Fsync(-1);
        },
        "no entry \"write_all\"");
}

}  // namespace
}  // namespace lumvex::io
