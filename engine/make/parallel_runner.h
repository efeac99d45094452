// Running many independent jobs on a few threads within a memory budget. Internal to the
// make library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace lumvex::make {

// Runs `job(i, &job_error)` for every i in [0, needs.size()) on `threads` workers (at
// least one), job i needing `needs[i]` bytes of the `budget`: a job starts only while
// the needs of the jobs running with it fit the budget, or alone when nothing else
// runs (a job needing more than the whole budget still runs, by itself). Jobs start in
// index order, except that one that fits may go ahead of one that waits for room.
// Calls `on_progress(done, count)` now and then on the calling thread when it is set;
// stops early when a job fails, and returns false with the first failure's error. A
// job that runs out of memory stops the others, and the bad_alloc is thrown again here.
bool RunParallel(std::span<const uint64_t> needs, uint64_t budget, unsigned threads,
                 const std::function<bool(size_t, std::string*)>& job,
                 const std::function<void(size_t, size_t)>& on_progress, std::string* error);

// The same for `count` jobs that need nothing of a budget.
bool RunParallel(size_t count, unsigned threads,
                 const std::function<bool(size_t, std::string*)>& job,
                 const std::function<void(size_t, size_t)>& on_progress, std::string* error);

}  // namespace lumvex::make
