// Whether the standard error stream is a console window, on Windows.
#include "io/terminal.h"

#include <windows.h>

namespace lumvex::io {

bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace lumvex::io
