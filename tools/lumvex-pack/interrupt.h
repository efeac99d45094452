// Ctrl-C and SIGTERM for the commands that stop cleanly when asked: one flag for the
// whole process, set by the signal handler and read by the work between its steps (and
// by the engine's callback during an apply, which then cancels it).
#pragma once

#include <signal.h>

#include <string>

namespace lumvex::pack {

// While it lives, SIGINT and SIGTERM set the flag instead of ending the process; the
// handlers that were there before come back when it goes. Catchers may nest. Calls the
// signals interrupt are restarted (SA_RESTART): the work notices the flag itself.
class InterruptCatcher {
  public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  private:
    struct sigaction previous_interrupt_ = {};
    struct sigaction previous_terminate_ = {};
};

// True once SIGINT or SIGTERM came while a catcher lived; it stays true.
bool Interrupted();

// Says on stderr that the command was interrupted and what it left behind: nothing when
// `left_behind` is empty, else that text (what could not be removed, and why). Returns
// kExitInterrupted.
int ReportInterrupted(const std::string& left_behind = {});

}  // namespace lumvex::pack
