// The progress bar's cases as one table that both patcher windows' tests run against
// their real bar: a sequence of operations (a step total announced, or one step) with the
// bar's value after each. Test-only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lumvex::testing {

// One operation: a total to start with, or one step; then the bar's value.
struct ProgressStep {
    std::optional<int32_t> total;
    int bar;
};

struct ProgressCase {
    const char* name;
    std::vector<ProgressStep> steps;
};

inline ProgressStep InitTo(int32_t total) {
    return {total, 0};
}
inline ProgressStep StepTo(int bar) {
    return {std::nullopt, bar};
}

inline std::vector<ProgressCase> ProgressCases() {
    return {
        {"a step before any total", {StepTo(0), StepTo(0)}},
        {"total 3", {InitTo(3), StepTo(3333), StepTo(6666), StepTo(10000)}},
        {"total 7", {InitTo(7), StepTo(1428)}},
        {"total 0 stands for 10000", {InitTo(0), StepTo(1), StepTo(2)}},
        {"negative total", {InitTo(-5), StepTo(10000), StepTo(10000)}},
        {"steps past the end",
         {InitTo(2), StepTo(5000), StepTo(10000), StepTo(10000), StepTo(10000)}},
        {"a new total restarts", {InitTo(2), StepTo(5000), StepTo(10000), InitTo(4), StepTo(2500)}},
        {"largest total", {InitTo(INT32_MAX), StepTo(0)}},
        {"smallest total", {InitTo(INT32_MIN), StepTo(10000), StepTo(10000)}},
    };
}

}  // namespace lumvex::testing
