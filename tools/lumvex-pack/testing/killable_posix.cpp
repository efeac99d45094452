// The killable lumvex-pack's trace file and kill on POSIX (killable.h): open() and write()
// with O_APPEND, and SIGKILL.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "tools/lumvex-pack/testing/killable.h"

namespace lumvex::pack::killable {
namespace {

int g_trace = -1;

}  // namespace

void OpenTrace(const char* path) {
    g_trace = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_trace < 0) {
        std::abort();
    }
}

void Trace(std::string_view line) {
    if (g_trace >= 0 && ::write(g_trace, line.data(), line.size()) < 0) {
        std::abort();
    }
}

void KillThisProcess() {
    std::raise(SIGKILL);
    std::abort();  // never reached: SIGKILL cannot be caught
}

}  // namespace lumvex::pack::killable
