#include "tools/lumvex-pack/interrupt.h"

#include <atomic>
#include <iostream>

#include "tools/lumvex-pack/exit_codes.h"

namespace lumvex::pack {
namespace {

// Lock-free, so that a signal handler (POSIX) or the console's handler thread (Windows)
// may set it.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void NoteInterrupt() {
    g_interrupted.store(true);
}

bool Interrupted() {
    return g_interrupted.load();
}

int ReportInterrupted(const std::string& left_behind) {
    std::cerr << "lumvex-pack: interrupted; "
              << (left_behind.empty() ? "nothing was left behind" : left_behind) << "\n";
    return kExitInterrupted;
}

}  // namespace lumvex::pack
