#include "engine/apply/progress.h"

#include <algorithm>

namespace lumvex::apply {
namespace {

// Well inside the 50 ms the caller needs between two calls to keep its window alive.
constexpr auto kHeartbeatInterval = std::chrono::milliseconds(20);

}  // namespace

Progress::Progress(Observer& observer, uint64_t total_units)
    : observer_(observer),
      total_units_(std::max<uint64_t>(total_units, 1)),
      steps_(static_cast<int32_t>(
          std::clamp<uint64_t>(total_units_ / kMinUnitsPerStep, 1, kMaxSteps))),
      last_call_(std::chrono::steady_clock::now()) {}

bool Progress::Call(bool (Observer::*call)()) {
    if (cancelled_) {
        return false;
    }
    last_call_ = std::chrono::steady_clock::now();
    cancelled_ = !(observer_.*call)();
    return !cancelled_;
}

bool Progress::Begin() {
    if (cancelled_) {
        return false;
    }
    last_call_ = std::chrono::steady_clock::now();
    cancelled_ = !observer_.Start(steps_);
    return !cancelled_;
}

bool Progress::Advance(uint64_t units) {
    if (cancelled_) {
        return false;
    }
    done_units_ = std::min(total_units_, done_units_ + units);
    const auto due = static_cast<int32_t>(static_cast<unsigned __int128>(done_units_) *
                                          static_cast<unsigned>(steps_) / total_units_);
    const bool any_due = emitted_ < due;
    while (emitted_ < due) {
        ++emitted_;
        if (!Call(&Observer::Step)) {
            return false;
        }
    }
    if (!any_due && std::chrono::steady_clock::now() - last_call_ >= kHeartbeatInterval) {
        return Call(&Observer::Heartbeat);
    }
    return true;
}

bool Progress::Finish() {
    while (emitted_ < steps_) {
        ++emitted_;
        if (!Call(&Observer::Step)) {
            return false;
        }
    }
    return !cancelled_;
}

}  // namespace lumvex::apply
