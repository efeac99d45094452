// What lumvex-pack's main does before the commands run, per platform
// (program_start_posix.cpp, program_start_win32.cpp).
#pragma once

#include <string>
#include <vector>

namespace lumvex::pack {

// The program's arguments as UTF-8, the program's name first. POSIX: `argv` as it is.
// Windows: from the wide command line (GetCommandLineW), since `argv` arrives in the
// ANSI code page, which cannot hold every name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes what the program writes to a console show as UTF-8 (Windows' console takes its
// own code page otherwise); nothing on POSIX.
void UseUtf8Console();

// Runs lumvex-pack with main's arguments, through the two above.
int RunWithUtf8Arguments(int argc, char** argv);

}  // namespace lumvex::pack
