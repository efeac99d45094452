// The killable lumvex-pack's trace file and kill on Windows (killable.h): CreateFileW with
// append access only (each WriteFile then lands whole at the end), and TerminateProcess
// with the exit status testsupport/kill.h gives a killed process.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "testsupport/kill.h"
#include "tools/lumvex-pack/testing/killable.h"

namespace lumvex::pack::killable {
namespace {

HANDLE g_trace = INVALID_HANDLE_VALUE;

std::wstring Wide(std::string_view utf8) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

}  // namespace

void OpenTrace(const char* path) {
    g_trace = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_trace == INVALID_HANDLE_VALUE) {
        std::abort();
    }
}

void Trace(std::string_view line) {
    DWORD written = 0;
    if (g_trace != INVALID_HANDLE_VALUE &&
        (!WriteFile(g_trace, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
         written != line.size())) {
        std::abort();
    }
}

void KillThisProcess() {
    if (!TerminateProcess(GetCurrentProcess(), lumvex::testing::kKilledExitCode)) {
        std::abort();
    }
    // The caller's own termination does not return; should it ever only have begun, this
    // thread waits for it rather than going on.
    for (;;) {
        Sleep(INFINITE);
    }
}

}  // namespace lumvex::pack::killable
