#include "tools/lumvex-pack/interrupt.h"

#include <csignal>
#include <iostream>

#include "tools/lumvex-pack/exit_codes.h"

namespace lumvex::pack {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_interrupt_);
    sigaction(SIGTERM, &action, &previous_terminate_);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGTERM, &previous_terminate_, nullptr);
    sigaction(SIGINT, &previous_interrupt_, nullptr);
}

bool Interrupted() {
    return g_interrupted != 0;
}

int ReportInterrupted(const std::string& left_behind) {
    std::cerr << "lumvex-pack: interrupted; "
              << (left_behind.empty() ? "nothing was left behind" : left_behind) << "\n";
    return kExitInterrupted;
}

}  // namespace lumvex::pack
