// InterruptCatcher on POSIX: SIGINT and SIGTERM.
#include <signal.h>

#include "tools/lumvex-pack/interrupt.h"

namespace lumvex::pack {
namespace {

void OnInterrupt(int) {
    NoteInterrupt();
}

}  // namespace

const char kStopRequest[] = "Ctrl-C or SIGTERM";

struct InterruptCatcher::Previous {
    struct sigaction interrupt = {};
    struct sigaction terminate = {};
};

InterruptCatcher::InterruptCatcher() : previous_(std::make_unique<Previous>()) {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_->interrupt);
    sigaction(SIGTERM, &action, &previous_->terminate);
}

InterruptCatcher::~InterruptCatcher() {
    sigaction(SIGTERM, &previous_->terminate, nullptr);
    sigaction(SIGINT, &previous_->interrupt, nullptr);
}

}  // namespace lumvex::pack
