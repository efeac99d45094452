// lumvex-pack for crash tests: the same program, with three switches on the table of the
// file-system layer's system calls (io/syscalls.h: every call that writes, renames,
// removes, makes, flushes or reserves), read from the environment:
//   LUMVEX_TEST_KILL_AT=N   kill the process just before its Nth call (SIGKILL on POSIX,
//                           TerminateProcess on Windows: testsupport/kill.h);
//   LUMVEX_TEST_FAIL_AT=N   make the Nth call fail with EIO instead of running it;
//   LUMVEX_TEST_TRACE=FILE  append "N entry target" for every call to FILE ("7 renameat a").
// So a test can stop an apply, a rollback or a recovery between any two changes to the
// disk. Built only with the tests; the shipped lumvex-pack has no such switch.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "testsupport/seam.h"
#include "tools/lumvex-pack/program_start.h"
#include "tools/lumvex-pack/testing/killable.h"

namespace {

using lumvex::testing::SeamCallArgs;

long g_kill_at = -1;
long g_fail_at = -1;

// Traces one call, then kills the process or fails the call when its number is due.
int Gate(const SeamCallArgs& call) {
    lumvex::pack::killable::Trace(std::to_string(call.index) + " " + std::string(call.call.name()) +
                                  " " + call.name + "\n");
    if (call.index == g_kill_at) {
        lumvex::pack::killable::KillThisProcess();
    }
    return call.index == g_fail_at ? EIO : lumvex::testing::kRunRealCall;
}

long Number(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    g_kill_at = Number("LUMVEX_TEST_KILL_AT");
    g_fail_at = Number("LUMVEX_TEST_FAIL_AT");
    if (const char* trace = std::getenv("LUMVEX_TEST_TRACE")) {
        lumvex::pack::killable::OpenTrace(trace);
    }
    const lumvex::testing::SeamWrapper seam(Gate);
    return lumvex::pack::RunWithUtf8Arguments(argc, argv);
}
