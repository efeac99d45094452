// lumvex-pack for crash tests: the same program, with three switches on the engine's
// file-system seam (every call that writes, renames, removes, makes, flushes or
// reserves), read from the environment:
//   LUMVEX_TEST_KILL_AT=N   kill the process with SIGKILL just before its Nth call;
//   LUMVEX_TEST_FAIL_AT=N   make the Nth call fail with EIO instead of running it;
//   LUMVEX_TEST_TRACE=FILE  append "N call target" for every call to FILE.
// So a test can stop an apply, a rollback or a recovery between any two changes to the
// disk. Built only with the tests; the shipped lumvex-pack has no such switch.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "io/io.h"
#include "tools/lumvex-pack/cli.h"

namespace {

using lumvex::io::FileSystemCalls;

FileSystemCalls g_real;
std::atomic<long> g_count{0};
long g_kill_at = -1;
long g_fail_at = -1;
int g_trace = -1;

// Counts one call; false when it must fail instead of running.
bool Let(const char* call, const char* target = "") {
    const long index = ++g_count;
    if (g_trace >= 0) {
        const std::string line = std::to_string(index) + " " + call + " " + target + "\n";
        lumvex::io::WriteAll(g_trace, line.data(), line.size());
    }
    if (index == g_kill_at) {
        std::raise(SIGKILL);
    }
    if (index == g_fail_at) {
        errno = EIO;
        return false;
    }
    return true;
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
        g_trace = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    g_real = lumvex::io::SystemCalls();
    lumvex::io::SetFileSystemCallsForTesting({
        [](int fd, uint64_t n) { return Let("allocate") ? g_real.allocate(fd, n) : -1; },
        [](int fd, const void* d, size_t n) {
            return Let("write") ? g_real.write_all(fd, d, n) : -1;
        },
        [](int fd) { return Let("fsync") ? g_real.fsync(fd) : -1; },
        [](int a, const char* b, int c, const char* d) {
            return Let("rename", d) ? g_real.renameat(a, b, c, d) : -1;
        },
        [](int a, const char* b, int c) {
            return Let("unlink", b) ? g_real.unlinkat(a, b, c) : -1;
        },
        [](int a, const char* b, mode_t m) {
            return Let("mkdir", b) ? g_real.mkdirat(a, b, m) : -1;
        },
        [](int fd, mode_t m) { return Let("chmod") ? g_real.fchmod(fd, m) : -1; },
        [](int fd, uint64_t* n) { return Let("free_space") ? g_real.free_space(fd, n) : -1; },
    });
    return lumvex::pack::RunLumvexPack(argc, argv);
}
