#include "io/terminal.h"

#include <unistd.h>

namespace lumvex::io {

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) != 0;
}

}  // namespace lumvex::io
