// InterruptCatcher on Windows: Ctrl-C and Ctrl-Break at the console, through a console
// control handler (run by the system on a thread of its own).
#include <windows.h>

#include "tools/lumvex-pack/interrupt.h"

namespace lumvex::pack {
namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;  // closing the console or logging off: the next handler decides
    }
    NoteInterrupt();
    return TRUE;
}

}  // namespace

const char kStopRequest[] = "Ctrl-C or Ctrl-Break";

// Windows keeps a stack of handlers: adding ours puts it first, removing it brings back
// whatever was there, so nothing needs keeping.
struct InterruptCatcher::Previous {};

InterruptCatcher::InterruptCatcher() : previous_(std::make_unique<Previous>()) {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

}  // namespace lumvex::pack
