// Helpers shared by the tests: temporary folders, whole-file reads and writes, and
// running the project's own programs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/tree.h"

namespace lumvex::testing {

// A fresh folder under the system's temporary folder (or under `base`), removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

  private:
    std::filesystem::path path_;
};

// A folder in memory (tmpfs) for tests that only kill processes and never need what
// they write to reach a disk, where every flush costs nothing; else the system's
// temporary folder (always on Windows, which has no such folder of its own).
std::filesystem::path MemoryBackedTempBase();

// `size` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);

// `count` numbered lines of text, "line N of WORD\n": text that compresses and diffs
// like a real text file.
std::string NumberedLines(int count, const std::string& word);

// Writes `content` to `path`, creating the parent folders.
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Lays `tree` out beneath `root` (tree.h); fails the calling test when it cannot.
void WriteTree(const std::filesystem::path& root, const Tree& tree);

// The whole file's bytes; fails the calling test when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Every regular file below `root`, by relative path, with its content, and every folder
// as "path/": a snapshot to compare a tree before and after an operation. The run lock's
// file at the top (engine/apply/run_lock.h) is left out.
std::map<std::string, std::string> SnapshotTree(const std::filesystem::path& root);

// Guards a test (POSIX only, as FIFOs are) that puts FIFOs where files are expected, against code
// that would block opening one. From `patience` after it is made until it goes, it keeps opening
// (and at once closing) every FIFO below `root`, which releases anyone stuck opening it for
// reading; fired() then tells the test that it was still running, FIFOs in place, when
// its patience ran out: what it ran did not refuse them at once.
class FifoWatchdog {
  public:
    explicit FifoWatchdog(std::filesystem::path root,
                          std::chrono::milliseconds patience = std::chrono::seconds(3));
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool fired() const { return fired_; }

  private:
    void Watch(std::chrono::milliseconds patience);

    const std::filesystem::path root_;
    std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

struct ProcessResult {
    int exit_code = -1;  // the exit status, or 128 + signal number
    // The signal that ended it; 0 when it exited. On Windows, kill.h's kKillSignal when it
    // was killed (its exit status kill.h's kKilledExitCode), else 0.
    int end_signal = 0;
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is a path) in `working_dir`, with no standard input, and
// collects its output. On Windows (processes_win32.cpp) signals other than SIGKILL and
// SIGTERM, and Stop, are not there: such tests are built only on POSIX.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& working_dir = {});

// What a started program's output goes to: collected into its ProcessResult, or the
// system's null device (for tests that start it thousands of times and only ask how it
// ended).
enum class Output { kCollected, kDiscarded };

// A program started in the background, with no standard input, for tests that signal it
// while it works; its output is collected meanwhile (or discarded). Killed (kill.h) and
// waited for when the object goes before Wait().
class StartedProcess {
  public:
    // Starts `argv` (argv[0] is a path) in `working_dir`, with `env` ("NAME=value", each
    // replacing the variable of that name) added to this process's environment.
    explicit StartedProcess(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env = {},
                            const std::filesystem::path& working_dir = {},
                            Output output = Output::kCollected);
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;

    // True until it has ended (it may be stopped).
    bool Running();
    // Sends `signal` to it; on Windows SIGKILL (kill.h's kKillSignal) and SIGTERM end it
    // (TerminateProcess, with kill.h's kKilledExitCode for SIGKILL, which Wait reports as
    // SIGKILL's end, and the exit status 128 + SIGTERM for SIGTERM).
    void Signal(int signal);
    // Stops it (SIGSTOP) and returns once it has stopped: true, or false when it had
    // ended first. SIGCONT goes on with it.
    bool Stop();
    // Waits for it to end; its exit status and all it wrote.
    ProcessResult Wait();

  private:
#ifdef _WIN32
    void* process_ = nullptr;  // the process's HANDLE (processes_win32.cpp)
#else
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
#endif
    ProcessResult result_;
    std::thread collector_;
};

// The path of one of the project's programs in build/bin, named without the system's
// suffix for programs (".exe" on Windows).
std::filesystem::path ProgramPath(const std::string& name);

}  // namespace lumvex::testing
