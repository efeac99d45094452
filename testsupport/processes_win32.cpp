// Running the project's programs from tests on Windows (RunProcess, StartedProcess in
// testsupport.h): CreateProcessW with pipes for the output (or the null device), and
// TerminateProcess for a kill (kill.h).
#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>
#include <string>
#include <string_view>

#include "testsupport/kill.h"
#include "testsupport/testsupport.h"

namespace lumvex::testing {

namespace fs = std::filesystem;

namespace {

// How many times a start that fails with ERROR_INTERNAL_ERROR is tried (StartedProcess).
constexpr int kStartAttempts = 3;

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// One argument quoted the way CommandLineToArgvW (and the C runtime) split it again.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped; others stay.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');  // before the closing quote
    return quoted + L"\"";
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& argument : argv) {
        line += (line.empty() ? L"" : L" ") + Quoted(Wide(argument));
    }
    return line;
}

// This process's environment with `entries` added, each replacing the variable it names
// (names compared without regard to case, as Windows does), as CreateProcessW takes it.
std::wstring EnvironmentBlock(const std::vector<std::string>& entries) {
    std::vector<std::wstring> added;
    for (const std::string& entry : entries) {
        added.push_back(Wide(entry));
    }
    std::wstring block;
    wchar_t* const strings = GetEnvironmentStringsW();
    for (const wchar_t* e = strings; *e != L'\0'; e += wcslen(e) + 1) {
        const std::wstring_view entry(e);
        bool replaced = false;
        for (const std::wstring& a : added) {
            const size_t equals = a.find(L'=');
            replaced = replaced || (equals != std::wstring::npos && entry.size() > equals &&
                                    _wcsnicmp(e, a.c_str(), equals + 1) == 0);
        }
        if (!replaced) {
            block.append(entry) += L'\0';
        }
    }
    FreeEnvironmentStringsW(strings);
    for (const std::wstring& a : added) {
        block.append(a) += L'\0';
    }
    return block + L'\0';
}

// Reads `pipe` to its end into `sink`, then closes it.
void DrainPipe(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        sink.append(buffer, n);
    }
    CloseHandle(pipe);
}

// `text` with each "\r\n" as "\n": a program's text-mode output on Windows ends its
// lines with both, and the tests compare lines as every platform's programs mean them.
std::string WithNewlines(std::string text) {
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            text[kept++] = text[i];
        }
    }
    text.resize(kept);
    return text;
}

// A pipe whose writing end the child inherits.
bool MakeOutputPipe(HANDLE* read_end, HANDLE* write_end) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreatePipe(read_end, write_end, &inherit, 0) &&
           SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0);
}

// The null device, opened with `access` for the child to inherit.
HANDLE NullDevice(DWORD access) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       0, nullptr);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const fs::path& working_dir) {
    return StartedProcess(argv, {}, working_dir).Wait();
}

StartedProcess::StartedProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, const fs::path& working_dir,
                               Output output) {
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    const bool collected = output == Output::kCollected;
    if (collected) {
        if (!MakeOutputPipe(&out_read, &out_write) || !MakeOutputPipe(&err_read, &err_write)) {
            ADD_FAILURE() << "CreatePipe failed";
            return;
        }
    } else {
        out_write = NullDevice(GENERIC_WRITE);
        err_write = NullDevice(GENERIC_WRITE);
    }
    HANDLE input = NullDevice(GENERIC_READ);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::wstring command_line = CommandLine(argv);
    std::wstring environment = EnvironmentBlock(env);
    const std::wstring program = Wide(argv.at(0));
    PROCESS_INFORMATION started = {};
    bool ok = false;
    DWORD error = 0;
    // Wine on a busy machine now and then fails to start a process with an internal error
    // (seen once in the crash tests' few hundred starts in a row), which the next attempt
    // does not meet. It is no fault of the program started, so it is tried again, a few
    // times at most; any other error fails the test at once.
    for (int attempt = 0; attempt < kStartAttempts && !ok; ++attempt) {
        ok =
            CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT, environment.data(),
                           working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &started);
        error = ok ? 0 : GetLastError();
        if (error != ERROR_INTERNAL_ERROR) {
            break;
        }
    }
    CloseHandle(input);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!ok) {
        if (collected) {
            CloseHandle(out_read);
            CloseHandle(err_read);
        }
        ADD_FAILURE() << "cannot start " << argv[0] << " (error " << error << ")";
        return;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    if (!collected) {
        return;
    }
    collector_ = std::thread([this, out_read, err_read] {
        std::thread errors([this, err_read] { DrainPipe(err_read, result_.err); });
        DrainPipe(out_read, result_.out);
        errors.join();
    });
}

StartedProcess::~StartedProcess() {
    if (Running()) {
        Signal(kKillSignal);
    }
    if (process_ != nullptr) {
        Wait();
        CloseHandle(process_);
    }
}

bool StartedProcess::Running() {
    return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void StartedProcess::Signal(int signal) {
    if (signal != kKillSignal && signal != SIGTERM) {
        ADD_FAILURE() << "signal " << signal << " has no counterpart on Windows";
        return;
    }
    if (Running()) {
        TerminateProcess(process_, signal == kKillSignal ? kKilledExitCode : 128 + signal);
    }
}

bool StartedProcess::Stop() {
    ADD_FAILURE() << "a process cannot be stopped and resumed on Windows";
    return false;
}

ProcessResult StartedProcess::Wait() {
    if (collector_.joinable()) {
        collector_.join();
    }
    if (process_ != nullptr) {
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        const bool killed = code == kKilledExitCode;
        result_.exit_code = killed ? 128 + kKillSignal : static_cast<int>(code);
        result_.end_signal = killed ? kKillSignal : 0;
    }
    result_.out = WithNewlines(std::move(result_.out));
    result_.err = WithNewlines(std::move(result_.err));
    return result_;
}

}  // namespace lumvex::testing
