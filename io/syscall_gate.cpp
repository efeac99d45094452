// The gate in front of the table of system calls (syscalls.h, syscall_gate.h).
#include "io/syscall_gate.h"

#include <utility>

namespace lumvex::io {
namespace {

SyscallGate g_gate;

}  // namespace

int AskGate(const SyscallArgs& args) {
    return g_gate ? g_gate(args) : kRunRealCall;
}

SyscallGate SetSyscallGateForTesting(SyscallGate gate) {
    return std::exchange(g_gate, std::move(gate));
}

}  // namespace lumvex::io
