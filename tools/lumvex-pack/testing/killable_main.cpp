// lumvex-pack for crash tests: the same program, but when LUMVEX_TEST_KILL_AT=N is set
// it kills itself with SIGKILL just before its Nth file-system call through the engine's
// seam (every call that writes, renames, removes, makes, flushes or reserves), so a
// test can stop an apply between any two changes to the disk. Built only with the
// tests; the shipped lumvex-pack has no such switch.
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "io/io.h"
#include "tools/lumvex-pack/cli.h"

namespace {

using lumvex::io::FileSystemCalls;

FileSystemCalls g_real;
std::atomic<long> g_calls_left{-1};

void CountOne() {
    if (g_calls_left >= 0 && --g_calls_left < 0) {
        std::raise(SIGKILL);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* kill_at = std::getenv("LUMVEX_TEST_KILL_AT")) {
        g_calls_left = std::strtol(kill_at, nullptr, 10) - 1;
        g_real = lumvex::io::SystemCalls();
        lumvex::io::SetFileSystemCallsForTesting({
            [](int fd, uint64_t n) { return CountOne(), g_real.allocate(fd, n); },
            [](int fd, const void* d, size_t n) { return CountOne(), g_real.write_all(fd, d, n); },
            [](int fd) { return CountOne(), g_real.fsync(fd); },
            [](int a, const char* b, int c, const char* d) {
                return CountOne(), g_real.renameat(a, b, c, d);
            },
            [](int a, const char* b, int c) { return CountOne(), g_real.unlinkat(a, b, c); },
            [](int a, const char* b, mode_t m) { return CountOne(), g_real.mkdirat(a, b, m); },
            [](int fd, mode_t m) { return CountOne(), g_real.fchmod(fd, m); },
            [](int fd, uint64_t* n) { return CountOne(), g_real.free_space(fd, n); },
        });
    }
    return lumvex::pack::RunLumvexPack(argc, argv);
}
