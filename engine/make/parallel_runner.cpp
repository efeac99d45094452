/*
 * Worker threads pick job indexes from one shared admission record under a single mutex, run each
 * job with the mutex released, then book its end under the mutex again. The calling thread runs no
 * jobs: it reports progress until all have finished or one has failed, then joins the workers. The
 * result is settled only after that join, when no worker can still change it.
 */
#include "engine/make/parallel_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace lumvex::make {

namespace {

// Which jobs have started and how much of the budget the running ones hold. Not locked
// itself: the runner's mutex guards it.
class Admission {
  public:
    Admission(std::span<const uint64_t> needs, uint64_t budget)
        : needs_(needs), budget_(budget), started_(needs.size(), false) {}

    bool AllStarted() const { return first_waiting_ == needs_.size(); }

    // The first job in index order that may start now, marked started; nullopt when
    // every job waiting needs more room than is free.
    std::optional<size_t> Take() {
        // With needs 80, 80, 10 and a budget of 100, job 0 leaves 20 free, so job 1 is passed over
        // and job 2 starts; job 1 is still looked at first next time.
        for (size_t i = first_waiting_; i < needs_.size(); ++i) {
            if (started_[i] || !Fits(needs_[i])) {
                continue;
            }
            started_[i] = true;
            held_ += needs_[i];
            ++running_;
            while (first_waiting_ < needs_.size() && started_[first_waiting_]) {
                ++first_waiting_;
            }
            return i;
        }
        return std::nullopt;
    }

    void Finish(size_t i) {
        held_ -= needs_[i];
        --running_;
    }

  private:
    bool Fits(uint64_t need) const {
        // The min keeps the unsigned subtraction from wrapping while an oversized job runs: 150
        // held of 100 leaves 0 free.
        return running_ == 0 || need <= budget_ - std::min(budget_, held_);
    }

    std::span<const uint64_t> needs_;
    uint64_t budget_;
    std::vector<bool> started_;
    // Every job below this index has started; some above it may have too.
    size_t first_waiting_ = 0;
    uint64_t held_ = 0;
    size_t running_ = 0;
};

}  // namespace

bool RunParallel(std::span<const uint64_t> needs, uint64_t budget, unsigned threads,
                 const std::function<bool(size_t, std::string*)>& job,
                 const std::function<void(size_t, size_t)>& on_progress, std::string* error) {
    const size_t count = needs.size();
    std::mutex mutex;
    std::condition_variable changed;
    Admission admission(needs, budget);
    size_t finished = 0;
    bool failed = false;
    std::string first_error;
    bool out_of_memory = false;
    const auto worker = [&] {
        std::unique_lock lock(mutex);
        while (!failed && !admission.AllStarted()) {
            const std::optional<size_t> i = admission.Take();
            if (!i) {
                // Take finds nothing only while some job runs, since Fits accepts any need when
                // none does, so a Finish and its notify are still to come.
                changed.wait(lock);
                continue;
            }
            lock.unlock();
            std::string job_error;
            bool ok = false;
            bool no_memory = false;
            try {
                ok = job(*i, &job_error);
            } catch (const std::bad_alloc&) {
                job_error = "out of memory";
                no_memory = true;
            }
            lock.lock();
            // Kept apart from `failed`, so running out of memory is still thrown when another job
            // failed first.
            out_of_memory = out_of_memory || no_memory;
            if (!ok && !failed) {
                failed = true;
                first_error = job_error;
            }
            admission.Finish(*i);
            ++finished;
            changed.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < std::max(1u, threads); ++t) {
        workers.emplace_back(worker);
    }
    {
        std::unique_lock lock(mutex);
        while (finished < count && !failed) {
            changed.wait_for(lock, std::chrono::milliseconds(200));
            if (on_progress) {
                const size_t done = finished;
                lock.unlock();
                // Called without the mutex, so a slow callback does not hold up the workers.
                on_progress(done, count);
                lock.lock();
            }
        }
    }
    // Destroying the threads joins them; after a failure this waits for the jobs already running.
    workers.clear();
    if (out_of_memory) {
        throw std::bad_alloc();
    }
    if (failed) {
        *error = first_error;
        return false;
    }
    if (on_progress) {
        on_progress(count, count);
    }
    return true;
}

bool RunParallel(size_t count, unsigned threads,
                 const std::function<bool(size_t, std::string*)>& job,
                 const std::function<void(size_t, size_t)>& on_progress, std::string* error) {
    const std::vector<uint64_t> needs(count, 0);
    // A need of 0 fits a budget of 0, so only the thread count limits these jobs.
    return RunParallel(needs, 0, threads, job, on_progress, error);
}

}  // namespace lumvex::make
