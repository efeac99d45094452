// Whether the program's output goes to a person at a terminal.
#pragma once

namespace lumvex::io {

// True when the standard error stream is a terminal (a console window on Windows), where
// a progress bar may be drawn; false when it goes to a file or a pipe.
bool StandardErrorIsTerminal();

}  // namespace lumvex::io
