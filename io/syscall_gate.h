// Inside io: what both platforms' tables of system calls (syscalls.h) share: finding an
// entry by its name while compiling, and the gate a test may put in front of the table.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "io/syscalls.h"

namespace lumvex::io {

// The entry of `name` in a table `entries`, found while compiling: a name the table lacks
// does not compile.
template <size_t N>
consteval std::string_view EntryIn(const std::string_view (&entries)[N], std::string_view name) {
    for (const std::string_view entry : entries) {
        if (entry == name) {
            return entry;
        }
    }
    throw "no entry of that name in the table";
}

// What the gate decided for `args`: kRunRealCall, kAnsweredByGate, or an errno value.
int AskGate(const SyscallArgs& args);

// Makes one call of an entry that returns 0 on success: the gate's answer, else `real`.
template <typename Real>
int Gated(const SyscallArgs& args, Real real) {
    const int verdict = AskGate(args);
    if (verdict == kRunRealCall) {
        return real();
    }
    if (verdict == kAnsweredByGate) {
        return 0;
    }
    errno = verdict;
    return -1;
}

}  // namespace lumvex::io
