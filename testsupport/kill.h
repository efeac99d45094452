// A test's kill of a process, alike on every platform. POSIX: SIGKILL. Windows, which has
// no signals: TerminateProcess with an exit status of its own, which StartedProcess
// (testsupport.h) reports as an end by SIGKILL. Either way nothing of the process's own
// runs after it: no destructor, no flush of a buffer, no atexit handler. A program that
// kills itself for a test (the crash tests' killable lumvex-pack) ends the same way, so
// the test tells its kill from any exit.
#pragma once

namespace lumvex::testing {

// The number POSIX gives SIGKILL, which Windows' C library does not define.
inline constexpr int kKillSignal = 9;

// The exit status of a process killed on Windows: "KILL" in ASCII, which no program of
// ours exits with, nor Windows itself when a program crashes (0xC...).
inline constexpr unsigned long kKilledExitCode = 0x4B494C4C;

}  // namespace lumvex::testing
