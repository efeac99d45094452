#include "engine/make/parallel_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace lumvex::make {

bool RunParallel(size_t count, unsigned threads,
                 const std::function<bool(size_t, std::string*)>& job,
                 const std::function<void(size_t, size_t)>& on_progress, std::string* error) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::string first_error;
    bool out_of_memory = false;
    const auto worker = [&] {
        while (!failed) {
            const size_t i = next++;
            if (i >= count) {
                break;
            }
            std::string job_error;
            bool ok = false;
            try {
                ok = job(i, &job_error);
            } catch (const std::bad_alloc&) {
                job_error = "out of memory";
                std::lock_guard lock(mutex);
                out_of_memory = true;
            }
            std::lock_guard lock(mutex);
            if (!ok && !failed.exchange(true)) {
                first_error = job_error;
            }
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
                lock.unlock();
                on_progress(finished, count);
                lock.lock();
            }
        }
    }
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

}  // namespace lumvex::make
