// Ctrl-C (and SIGTERM on POSIX, Ctrl-Break on Windows) for the commands that stop cleanly
// when asked: one flag for the whole process, set by the platform's handler and read by
// the work between its steps (and by the engine's callback during an apply, which then
// cancels it).
#pragma once

#include <memory>
#include <string>

namespace lumvex::pack {

// While it lives, an interrupt sets the flag instead of ending the process; the handlers
// that were there before come back when it goes. Catchers may nest. On POSIX the calls
// the signals interrupt are restarted (SA_RESTART): the work notices the flag itself.
// Each platform's file (interrupt_posix.cpp, interrupt_win32.cpp) makes one.
class InterruptCatcher {
  public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  private:
    struct Previous;  // what the platform had before: given back at the end
    std::unique_ptr<Previous> previous_;
};

// How a user asks a command to stop, as help texts say it: "Ctrl-C or SIGTERM" on
// POSIX, "Ctrl-C or Ctrl-Break" on Windows.
extern const char kStopRequest[];

// True once an interrupt came while a catcher lived; it stays true.
bool Interrupted();

// Sets the flag Interrupted reads: for the platforms' handlers alone. Safe in a signal
// handler and from another thread.
void NoteInterrupt();

// Says on stderr that the command was interrupted and what it left behind: nothing when
// `left_behind` is empty, else that text (what could not be removed, and why). Returns
// kExitInterrupted.
int ReportInterrupted(const std::string& left_behind = {});

}  // namespace lumvex::pack
