// The real lumvex-pack, killed with SIGKILL in the middle of an apply: after every kill,
// recovery must leave exactly the old tree or exactly the new one, and nothing of the
// engine's own (journal, staging folder) behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "testsupport/made_patch.h"
#include "testsupport/testsupport.h"

extern char** environ;

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::NumberedLines;
using testing::ProcessResult;
using testing::ProgramPath;
using testing::RandomBytes;
using testing::ReadFile;
using testing::RunProcess;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

// A tree's files and folders (as SnapshotTree), with the executable files marked by a
// trailing "*" on their content, so a lost mode change shows as a difference.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    auto tree = SnapshotTree(root);
    for (auto& [path, content] : tree) {
        if (!path.ends_with('/') &&
            (fs::status(root / path).permissions() & fs::perms::owner_exec) != fs::perms::none) {
            content += "*";
        }
    }
    return tree;
}

// Built with AddressSanitizer, every run of the program costs several times as much: the
// nested sweeps then sample their outer kill points.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kOuterStride = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kOuterStride = 4;
#else
constexpr int kOuterStride = 1;
#endif
#else
constexpr int kOuterStride = 1;
#endif

// Starts `argv` with `env_entries` added to the environment; returns its process id.
pid_t Spawn(const std::vector<std::string>& argv, std::vector<std::string> env_entries = {}) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    for (std::string& entry : env_entries) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << argv[0];
    return pid;
}

// How a run ended: killed by SIGKILL, or exited with `exit_code`.
struct Ending {
    bool killed = false;
    int exit_code = -1;
};

Ending Wait(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return {true, -1};
    }
    EXPECT_TRUE(WIFEXITED(status));
    return {false, WEXITSTATUS(status)};
}

// Waits for `pid`; true when SIGKILL ended it, false when it exited (with status 0).
bool WasKilled(pid_t pid) {
    const Ending ending = Wait(pid);
    EXPECT_TRUE(ending.killed || ending.exit_code == 0) << "an apply that ran to its end failed";
    return ending.killed;
}

std::string Env(const char* name, int value) {
    return std::string(name) + "=" + std::to_string(value);
}

class CrashTest : public ::testing::Test {
  protected:
    // The kills stop processes, not the machine: what was written need not reach a disk,
    // and in memory the thousands of runs spend no time flushing.
    explicit CrashTest(const fs::path& base = testing::MemoryBackedTempBase()) : dir(base) {}

    // Old and new trees with every kind of operation: deltas, full replacements, adds,
    // deletes, folders made and removed, a file and a folder trading places, a move, a
    // mode change, and `big` bytes of archive that make the apply take a while.
    void Prepare(size_t big) {
        const std::string text = NumberedLines(3000, "alpha");
        const std::string binary = RandomBytes(200000, 1);
        std::string binary_edited = binary;
        binary_edited.replace(5000, 64, RandomBytes(64, 2));
        const std::string archive = RandomBytes(big, 3);
        std::string archive_edited = archive;
        archive_edited.replace(big / 2, 4096, RandomBytes(4096, 4));
        const testing::Tree old_files = {{{"a.txt", text},
                                          {"bin/app", binary},
                                          {"bin/tool", "tool 1"},
                                          {"data/archive.pak", archive},
                                          {"gone.txt", "gone"},
                                          {"gone/x", "x"},
                                          {"gone/y/z", "z"},
                                          {"thing", "a file"},
                                          {"place/inside", "i"},
                                          {"keep", "unchanged"},
                                          {"old/name.bin", binary},
                                          {"empty/folder/", ""}}};
        const testing::Tree new_files = {
            {{"a.txt", NumberedLines(1500, "alpha") + "inserted\n" + NumberedLines(1500, "alpha")},
             {"bin/app", binary_edited},
             {"bin/tool", "tool 2, longer"},
             {"data/archive.pak", archive_edited},
             {"new/deep/file.txt", text},
             {"thing/inside", "now a folder"},
             {"place", "now a file"},
             {"keep", "unchanged"},
             {"new/name.bin", binary},
             {"made/empty/", ""}},
            {"bin/app"}};
        testing::WriteTree(old_dir, old_files);
        testing::WriteTree(new_dir, new_files);
        ASSERT_TRUE(testing::MakeTestPatch(old_dir, new_dir, patch));
        old_tree = Snapshot(old_dir);
        new_tree = Snapshot(new_dir);
    }

    void ResetInstall() {
        fs::remove_all(install);
        fs::copy(old_dir, install, fs::copy_options::recursive);
        fs::permissions(install / "bin/app", fs::perms(0644));
    }

    std::vector<std::string> ApplyCommand(const std::string& program) {
        return {ProgramPath(program).string(), "apply", patch.string(), install.string()};
    }

    std::vector<std::string> RecoverCommand(const std::string& program) {
        return {ProgramPath(program).string(), "recover", install.string()};
    }

    // Keeps what a kill left in the installation, to start several runs from it.
    void Save() {
        fs::remove_all(saved);
        fs::copy(install, saved, fs::copy_options::recursive);
    }
    void Restore() {
        fs::remove_all(install);
        fs::copy(saved, install, fs::copy_options::recursive);
    }

    // Recovers the folder and sorts what it holds: old, new, broken (neither, or with
    // something of the engine's left), or stuck (recovery fails).
    void RecoverAndTally(const std::string& point) {
        SCOPED_TRACE(point);
        const ProcessResult recovered = RunProcess(RecoverCommand("lumvex-pack"));
        if (recovered.exit_code != 0) {
            ++stuck;
            ADD_FAILURE() << "recovery failed: " << recovered.err;
            return;
        }
        const auto now = Snapshot(install);
        if (now == old_tree) {
            ++ended_old;
        } else if (now == new_tree) {
            ++ended_new;
        } else {
            ++broken;
            ADD_FAILURE() << "the folder is in neither tree";
        }
        // Whatever the kill left, the next apply reaches the new tree (checked now and
        // then: an apply costs as much as the kill point itself).
        if (++recovered_count % 8 != 0) {
            return;
        }
        const ProcessResult applied = RunProcess(ApplyCommand("lumvex-pack"));
        EXPECT_EQ(applied.exit_code, 0) << applied.err;
        EXPECT_EQ(Snapshot(install), new_tree);
    }

    void Report(const std::string& what, int tried) {
        std::cout << what << ": " << tried << " tried; ended in the old tree " << ended_old
                  << ", in the new tree " << ended_new << ", broken " << broken << ", stuck "
                  << stuck
                  << (kOuterStride > 1 ? " (every " + std::to_string(kOuterStride) +
                                             "th outer kill point, sanitizer build)"
                                       : std::string())
                  << "\n";
        RecordProperty(what, tried);
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(stuck, 0);
    }

    // The calls a complete apply makes, as the killable program traces them.
    std::vector<std::string> TraceApply() {
        ResetInstall();
        const fs::path trace = dir / "trace";
        fs::remove(trace);
        EXPECT_FALSE(WasKilled(
            Spawn(ApplyCommand("lumvex-pack-killable"), {"LUMVEX_TEST_TRACE=" + trace.string()})));
        std::vector<std::string> calls;
        std::istringstream lines(ReadFile(trace));
        for (std::string line; std::getline(lines, line);) {
            calls.push_back(line.substr(line.find(' ') + 1));
        }
        return calls;
    }

    TempDir dir;
    fs::path old_dir = dir / "old";
    fs::path new_dir = dir / "new";
    fs::path install = dir / "install";
    fs::path saved = dir / "saved";
    fs::path patch = dir / "p.lvp";
    std::map<std::string, std::string> old_tree, new_tree;
    int ended_old = 0, ended_new = 0, broken = 0, stuck = 0, recovered_count = 0;
};

// Kills the apply just before each of its file-system calls in turn, from the first
// to the last, then lets one run to its end.
TEST_F(CrashTest, AKillBeforeAnyFileSystemCallLeavesTheOldOrTheNewTree) {
    Prepare(1 << 20);
    int points = 0;
    for (int at = 1;; ++at) {
        ResetInstall();
        const pid_t pid =
            Spawn(ApplyCommand("lumvex-pack-killable"), {Env("LUMVEX_TEST_KILL_AT", at)});
        if (!WasKilled(pid)) {
            EXPECT_EQ(Snapshot(install), new_tree);
            break;
        }
        ++points;
        RecoverAndTally("killed before file-system call " + std::to_string(at));
        ASSERT_LT(at, 10000) << "the apply never ran to its end";
    }
    Report("calls", points);
    EXPECT_GE(points, 50) << "the apply makes fewer file-system calls than expected";
    EXPECT_GT(ended_old, 0);
    EXPECT_GT(ended_new, 0);
}

// On a real disk, where flushing takes a good part of an apply.
class CrashOnDiskTest : public CrashTest {
  protected:
    CrashOnDiskTest() : CrashTest(fs::temp_directory_path()) {}
};

// Kills the apply at random instants spread over its whole run, which also lands in
// the middle of decoding, hashing and flushing.
TEST_F(CrashOnDiskTest, AKillAtARandomInstantLeavesTheOldOrTheNewTree) {
    Prepare(16 << 20);
    // The shortest of a few complete runs, so that the kills spread over the apply.
    auto duration = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        ResetInstall();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_FALSE(WasKilled(Spawn(ApplyCommand("lumvex-pack"))));
        duration = std::min(duration, std::chrono::steady_clock::now() - start);
    }
    std::mt19937 random(20261216);
    const int kPoints = 24;
    int killed = 0;
    for (int i = 0; i < kPoints; ++i) {
        ResetInstall();
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            duration * std::uniform_real_distribution<double>(0.0, 1.0)(random));
        const pid_t pid = Spawn(ApplyCommand("lumvex-pack"));
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        killed += WasKilled(pid) ? 1 : 0;
        RecoverAndTally("killed after " + std::to_string(delay.count()) + " us");
    }
    Report("random instants", kPoints);
    EXPECT_GT(killed, kPoints / 4) << "the kills should land before the apply ends";
}

// Runs the recovery of whatever the kill left, killed in turn before each of its own
// file-system calls, and then recovers once more without a kill: every pair of kills must
// end exactly in the old or the new tree, with nothing of the engine's left.
TEST_F(CrashTest, AKilledRecoveryOfAKilledApplyIsFinishedByTheNextRecovery) {
    Prepare(64 << 10);
    int pairs = 0;
    for (int at = 1;; at += kOuterStride) {
        ResetInstall();
        if (!WasKilled(
                Spawn(ApplyCommand("lumvex-pack-killable"), {Env("LUMVEX_TEST_KILL_AT", at)}))) {
            break;
        }
        ASSERT_LT(at, 10000) << "the apply never ran to its end";
        Save();
        for (int recover_at = 1;; ++recover_at) {
            Restore();
            const Ending recovery = Wait(Spawn(RecoverCommand("lumvex-pack-killable"),
                                               {Env("LUMVEX_TEST_KILL_AT", recover_at)}));
            if (!recovery.killed) {
                EXPECT_EQ(recovery.exit_code, 0) << "apply killed at " << at;
                break;
            }
            ++pairs;
            RecoverAndTally("apply killed at " + std::to_string(at) + ", its recovery at " +
                            std::to_string(recover_at));
            ASSERT_LT(recover_at, 10000) << "the recovery never ran to its end";
        }
    }
    Report("apply and recovery kill pairs", pairs);
    EXPECT_GE(pairs, 100) << "the recoveries make fewer file-system calls than expected";
    EXPECT_GT(ended_old, 0);
    EXPECT_GT(ended_new, 0);
}

// Makes one call of the commit fail, so the apply rolls back in its own process, and
// kills that rollback before each of its file-system calls in turn.
TEST_F(CrashTest, AKilledRollbackIsFinishedByTheNextRecovery) {
    Prepare(64 << 10);
    // The commit runs from the prepared journal's rename to the committed one's.
    const std::vector<std::string> calls = TraceApply();
    std::vector<int> journal_renames;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "renameat .lumvex-journal") {
            journal_renames.push_back(static_cast<int>(i) + 1);
        }
    }
    ASSERT_EQ(journal_renames.size(), 2u) << "a commit writes its journal twice";
    int pairs = 0;
    for (int fail_at = journal_renames[0] + 1; fail_at <= journal_renames[1];
         fail_at += kOuterStride) {
        for (int kill_at = fail_at + 1;; ++kill_at) {
            ResetInstall();
            const Ending apply = Wait(
                Spawn(ApplyCommand("lumvex-pack-killable"),
                      {Env("LUMVEX_TEST_FAIL_AT", fail_at), Env("LUMVEX_TEST_KILL_AT", kill_at)}));
            if (!apply.killed) {
                // The rollback ran to its end: the old tree, nothing left.
                EXPECT_NE(apply.exit_code, 0) << "the failed call at " << fail_at;
                EXPECT_EQ(Snapshot(install), old_tree) << "the failed call at " << fail_at;
                break;
            }
            ++pairs;
            RecoverAndTally("call " + std::to_string(fail_at) + " (" + calls[fail_at - 1] +
                            ") failed, the rollback killed at " + std::to_string(kill_at));
            ASSERT_LT(kill_at, 10000) << "the rollback never ran to its end";
        }
    }
    Report("failed-call and rollback kill pairs", pairs);
    EXPECT_GE(pairs, 50) << "the rollbacks make fewer file-system calls than expected";
}

}  // namespace
}  // namespace lumvex
