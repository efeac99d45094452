// Running many independent jobs on a few threads. Internal to the make library.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lumvex::make {

// Runs `job(i, &job_error)` for i in [0, count) on `threads` workers (at least one),
// calling `on_progress(done, count)` now and then on the calling thread when it is set;
// stops early when a job fails, and returns false with the first failure's error. A job
// that runs out of memory stops the others, and the bad_alloc is thrown again here.
bool RunParallel(size_t count, unsigned threads,
                 const std::function<bool(size_t, std::string*)>& job,
                 const std::function<void(size_t, size_t)>& on_progress, std::string* error);

}  // namespace lumvex::make
