// Turns units of work done into the observer's steps and heartbeats. Internal to the
// apply library.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <utility>

#include "engine/apply/apply.h"

namespace lumvex::apply {

// The most steps an apply announces, and the least work (in units) that each step stands
// for: a small patch gets a few steps, a large one 10000. Every step is a call of the
// caller's window (its bar moves and its pending messages are dispatched), which is cheap
// beside 64 KiB of work and would not be beside a few bytes.
inline constexpr int32_t kMaxSteps = 10000;
inline constexpr uint64_t kMinUnitsPerStep = 64 << 10;

class Progress {
  public:
    // `total_units` is the planned amount of work (bytes verified and written, plus a
    // fixed amount per file).
    Progress(Observer& observer, uint64_t total_units);

    // Announces the step count; false when the observer asks to stop.
    bool Begin();
    // Records `units` of work done: emits the steps that became due, or a heartbeat if
    // none was due for a while. False once the observer has asked to stop; from then on
    // the observer is no longer called.
    bool Advance(uint64_t units);
    // Emits every step not yet emitted.
    bool Finish();

    // Runs `work` on a worker thread while this thread keeps the observer called with
    // heartbeats, for a single call that may take long (flushing or removing a large
    // file); returns what `work` returns. The work cannot be interrupted: when the
    // observer asks to stop meanwhile, the work still finishes and cancelled() tells.
    template <typename Work>
    auto RunBeside(Work work) -> decltype(work()) {
        auto result = std::async(std::launch::async, std::move(work));
        while (result.wait_for(kPollInterval) != std::future_status::ready) {
            Advance(0);
        }
        return result.get();
    }

    bool cancelled() const { return cancelled_; }
    Observer& observer() { return observer_; }

  private:
    static constexpr auto kPollInterval = std::chrono::milliseconds(5);

    bool Call(bool (Observer::*call)());

    Observer& observer_;
    uint64_t total_units_;
    uint64_t done_units_ = 0;
    int32_t steps_ = 1;
    int32_t emitted_ = 0;
    bool cancelled_ = false;
    std::chrono::steady_clock::time_point last_call_;
};

}  // namespace lumvex::apply
