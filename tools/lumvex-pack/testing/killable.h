// The platform's parts of the killable lumvex-pack (killable_posix.cpp, killable_win32.cpp):
// its trace file, written straight through the system (a write through io's table would
// come back to the gate that traces it), and its kill.
#pragma once

#include <string_view>

namespace lumvex::pack::killable {

// Opens the file `path` (UTF-8) for appending, making it if needed, as the trace file;
// aborts when it cannot. It is never closed: the process ends killed or exits.
void OpenTrace(const char* path);

// Appends `line` to the trace file, if one is open, in one write, so that lines from
// several threads do not mix; aborts when it cannot.
void Trace(std::string_view line);

// Ends the process at once, as a test's kill would (testsupport/kill.h): nothing of the
// process's own runs after it.
[[noreturn]] void KillThisProcess();

}  // namespace lumvex::pack::killable
