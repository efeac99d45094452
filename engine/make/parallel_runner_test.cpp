// The runner's memory admission, watched from inside the jobs: each job notes what runs
// beside it, and a job waits a while for company, so that a runner starting jobs it
// should hold back is caught in the act (the outcome never depends on the timing; a wrong
// runner fails every time).
#include "engine/make/parallel_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumvex::make {
namespace {

// Runs jobs with `needs` within `budget` on `threads` workers. Each job adds its need to
// what is running, and those listed in `waiting` wait (up to a second) for another job
// to start before they end.
class Watch {
  public:
    Watch(std::vector<uint64_t> needs, std::vector<bool> waiting)
        : needs_(std::move(needs)),
          waiting_(std::move(waiting)),
          runs_(needs_.size(), 0),
          beside_(needs_.size(), 0),
          in_(needs_.size(), false) {}

    bool Run(uint64_t budget, unsigned threads) {
        std::string error;
        return RunParallel(
            needs_, budget, threads,
            [this](size_t i, std::string*) {
                Enter(i);
                Leave(i);
                return true;
            },
            nullptr, &error);
    }

    uint64_t peak() const { return peak_; }
    const std::vector<int>& runs() const { return runs_; }
    // The most that ran beside job i while it ran, its own need left out.
    uint64_t beside(size_t i) const { return beside_[i]; }

  private:
    void Enter(size_t i) {
        std::unique_lock lock(mutex_);
        ++runs_[i];
        ++started_;
        running_ += needs_[i];
        in_[i] = true;
        Note();
        changed_.notify_all();
        if (waiting_[i]) {
            const size_t seen = started_;
            changed_.wait_for(lock, std::chrono::seconds(1), [&] { return started_ > seen; });
        }
    }

    void Leave(size_t i) {
        std::lock_guard lock(mutex_);
        running_ -= needs_[i];
        in_[i] = false;
        changed_.notify_all();
    }

    // What runs now, seen by every job that runs.
    void Note() {
        peak_ = std::max(peak_, running_);
        for (size_t j = 0; j < needs_.size(); ++j) {
            if (in_[j]) {
                beside_[j] = std::max(beside_[j], running_ - needs_[j]);
            }
        }
    }

    std::vector<uint64_t> needs_;
    std::vector<bool> waiting_;
    std::vector<int> runs_;
    std::vector<uint64_t> beside_;
    std::vector<bool> in_;  // running now
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t started_ = 0;
    uint64_t running_ = 0;
    uint64_t peak_ = 0;
};

// With room for one big job, a second big one waits while small ones fill the room left.
TEST(ParallelRunner, TwoBigJobsNeverRunTogetherButSmallOnesRunBeside) {
    Watch watch({80, 80, 10, 10, 10}, {true, true, false, false, false});
    ASSERT_TRUE(watch.Run(100, 3));
    EXPECT_EQ(watch.runs(), std::vector<int>(5, 1));
    EXPECT_LE(watch.peak(), 100u);
    // The first big job waited for company: a small job came, not the other big one.
    EXPECT_GE(watch.beside(0), 10u);
    EXPECT_LE(watch.beside(0), 20u);
    EXPECT_LE(watch.beside(1), 20u);
}

// A job needing more than the whole budget runs all the same, alone.
TEST(ParallelRunner, AJobLargerThanTheBudgetRunsAlone) {
    Watch watch({150, 10, 10}, {true, false, false});
    ASSERT_TRUE(watch.Run(100, 2));
    EXPECT_EQ(watch.runs(), std::vector<int>(3, 1));
    EXPECT_EQ(watch.beside(0), 0u);
    EXPECT_EQ(watch.peak(), 150u);
}

// Jobs that fit the budget together run together.
TEST(ParallelRunner, JobsThatFitTogetherRunTogether) {
    Watch watch({50, 50}, {true, false});
    ASSERT_TRUE(watch.Run(100, 2));
    EXPECT_EQ(watch.runs(), std::vector<int>(2, 1));
    EXPECT_EQ(watch.beside(0), 50u);
    EXPECT_EQ(watch.peak(), 100u);
}

// The first failure stops the run and is reported; later jobs do not start.
TEST(ParallelRunner, AFailureStopsTheRun) {
    std::vector<uint64_t> needs(50, 10);
    std::vector<int> runs(needs.size(), 0);
    std::string error;
    EXPECT_FALSE(RunParallel(
        needs, 10, 2,
        [&runs](size_t i, std::string* job_error) {
            ++runs[i];
            *job_error = "job " + std::to_string(i) + " failed";
            return i != 0;
        },
        nullptr, &error));
    EXPECT_EQ(error, "job 0 failed");
    EXPECT_EQ(runs[0], 1);
    EXPECT_EQ(runs.back(), 0);
}

}  // namespace
}  // namespace lumvex::make
