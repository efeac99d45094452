// The real lumvex-pack, killed in the middle of an apply (SIGKILL on POSIX,
// TerminateProcess on Windows: testsupport/kill.h): after every kill, recovery must leave
// exactly the old tree or exactly the new one, and nothing of the engine's own (journal,
// staging folder) behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/kill.h"
#include "testsupport/made_patch.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"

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
using testing::StartedProcess;
using testing::TempDir;

// A tree's files and folders (as SnapshotTree), on POSIX with the executable files marked
// by a trailing "*" on their content, so a lost mode change shows as a difference. Windows
// has no executable bit: there the trees compare as SnapshotTree gives them.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    auto tree = SnapshotTree(root);
#ifndef _WIN32
    for (auto& [path, content] : tree) {
        if (!path.ends_with('/') &&
            (fs::status(root / path).permissions() & fs::perms::owner_exec) != fs::perms::none) {
            content += "*";
        }
    }
#endif
    return tree;
}

// Which kill points the sweeps take. A plain Linux build takes every one. Where each run
// of the program costs far more, the sweeps sample them: built with AddressSanitizer,
// every run costs several times as much, and on Windows, whose tests run under Wine, every
// start of a program costs a Wine process's start (tenths of a second, against a
// millisecond on Linux). A sampled sweep takes every Nth point from its first, and always
// its last.
struct Sampling {
    // The apply killed alone: every Nth point outside the commit's window (from the
    // prepared journal's rename to the committed one's), and inside it.
    int apply = 1;
    int apply_in_commit = 1;
    // The applies of the nested sweeps (whose every kill point starts a sweep of what
    // follows it), as above; the failed calls of the rollback sweep, inside the commit.
    int outer = 1;
    int outer_in_commit = 1;
    // The sweeps of a recovery or a rollback after each of those.
    int inner = 1;
    // The kills at random instants.
    int random_instants = 24;
    const char* build = nullptr;  // said in the output when it samples
};

#if defined(_WIN32)
constexpr Sampling kSampling = {.apply = 16,
                                .apply_in_commit = 2,
                                .outer = 64,
                                .outer_in_commit = 8,
                                .inner = 16,
                                .random_instants = 12,
                                .build = "Windows build under Wine"};
#elif defined(__SANITIZE_ADDRESS__)
constexpr Sampling kSampling = {.outer = 4, .outer_in_commit = 4, .build = "sanitizer build"};
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr Sampling kSampling = {.outer = 4, .outer_in_commit = 4, .build = "sanitizer build"};
#else
constexpr Sampling kSampling = {};
#endif
#else
constexpr Sampling kSampling = {};
#endif

// How the sweeps sample, for the test's output; empty where they take every point.
std::string SamplingNote() {
    if (kSampling.build == nullptr) {
        return {};
    }
    const auto every = [](int stride) {
        return stride == 1 ? std::string("all") : "1 in " + std::to_string(stride);
    };
    return std::string(" (") + kSampling.build +
           ", kill points sampled: " + every(kSampling.apply) + " of an apply alone and " +
           every(kSampling.apply_in_commit) + " in its commit, " + every(kSampling.outer) +
           " of a nested sweep's apply and " + every(kSampling.outer_in_commit) +
           " in its commit, " + every(kSampling.inner) + " of a recovery or rollback, " +
           std::to_string(kSampling.random_instants) +
           " random instants; always the first and last of a sweep)";
}

// The first and last call of a stretch of a run, numbered from 1 as the killable program
// numbers them; empty when last < first.
struct Calls {
    int first = 1;
    int last = 0;
    bool Holds(int at) const { return at >= first && at <= last; }
};

// The kill points of a sweep over `sweep`: every `stride`th from its first, its last, and
// inside `window` every `window_stride`th from the window's first.
std::vector<int> KillPoints(Calls sweep, int stride, Calls window = {}, int window_stride = 1) {
    std::vector<int> points;
    for (int at = sweep.first; at <= sweep.last; ++at) {
        const bool due = window.Holds(at) ? (at - window.first) % window_stride == 0
                                          : (at - sweep.first) % stride == 0;
        if (due || at == sweep.last) {
            points.push_back(at);
        }
    }
    return points;
}

// How a run ended: killed (by its kill switch or by the test), or exited with `exit_code`.
struct Ending {
    bool killed = false;
    int exit_code = -1;
};

// Runs `argv` to its end, with `env_entries` added to the environment and its output
// discarded.
Ending RunToEnd(const std::vector<std::string>& argv,
                const std::vector<std::string>& env_entries = {}) {
    StartedProcess run(argv, env_entries, {}, testing::Output::kDiscarded);
    const ProcessResult result = run.Wait();
    EXPECT_TRUE(result.end_signal == 0 || result.end_signal == testing::kKillSignal)
        << argv[0] << " ended by signal " << result.end_signal;
    return {result.end_signal == testing::kKillSignal, result.exit_code};
}

// True when the kill ended the run, false when it exited (with status 0).
bool WasKilled(const Ending& ending) {
    EXPECT_TRUE(ending.killed || ending.exit_code == 0) << "an apply that ran to its end failed";
    return ending.killed;
}

std::string Env(const char* name, int value) {
    return std::string(name) + "=" + std::to_string(value);
}

class CrashTest : public ::testing::Test {
  protected:
    // The kills stop processes, not the machine: what was written need not reach a disk,
    // and in memory the thousands of runs spend no time flushing (on Windows, which has
    // no such folder, the temporary folder: MemoryBackedTempBase).
    explicit CrashTest(const fs::path& base = testing::MemoryBackedTempBase()) : dir(base) {}

    // Old and new trees with every kind of operation: deltas, full replacements, adds,
    // deletes, folders made and removed, a file and a folder trading places, a move, a
    // mode change, a file rewritten in place, and `big` bytes of archive that make the
    // apply take a while.
    void Prepare(size_t big) {
        const std::string text = NumberedLines(3000, "alpha");
        const std::string binary = RandomBytes(200000, 1);
        std::string binary_edited = binary;
        binary_edited.replace(5000, 64, RandomBytes(64, 2));
        const std::string archive = RandomBytes(big, 3);
        std::string archive_edited = archive;
        archive_edited.replace(big / 2, 4096, RandomBytes(4096, 4));
        // Rewritten in place: one block changed, and grown by one.
        const std::string levels = RandomBytes(1 << 20, 5);
        std::string levels_edited = levels;
        levels_edited.replace(300000, 100, RandomBytes(100, 6));
        levels_edited += RandomBytes(20000, 7);
        const testing::Tree old_files = {{{"a.txt", text},
                                          {"bin/app", binary},
                                          {"bin/tool", "tool 1"},
                                          {"data/archive.pak", archive},
                                          {"data/levels.pak", levels},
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
             {"data/levels.pak", levels_edited},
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
        ASSERT_GE(testing::InPlaceOperations(patch), 1u) << "no file is rewritten in place";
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
                  << stuck << SamplingNote() << "\n";
        RecordProperty(what, tried);
        EXPECT_EQ(broken, 0);
        EXPECT_EQ(stuck, 0);
    }

    // Runs `argv` to its end with `env_entries` and the trace switch; how it ended, and the
    // calls it made ("renameat .lumvex-journal"), in their order.
    std::pair<Ending, std::vector<std::string>> Traced(const std::vector<std::string>& argv,
                                                       std::vector<std::string> env_entries = {}) {
        const fs::path trace = dir / "trace";
        fs::remove(trace);
        env_entries.push_back("LUMVEX_TEST_TRACE=" + trace.string());
        const Ending ending = RunToEnd(argv, env_entries);
        std::vector<std::string> calls;
        if (fs::exists(trace)) {
            std::istringstream lines(ReadFile(trace));
            for (std::string line; std::getline(lines, line);) {
                calls.push_back(line.substr(line.find(' ') + 1));
            }
        }
        return {ending, calls};
    }

    // The calls a complete apply makes, from the old tree, which it must bring to the new.
    std::vector<std::string> TraceApply() {
        ResetInstall();
        auto [ending, calls] = Traced(ApplyCommand("lumvex-pack-killable"));
        EXPECT_FALSE(WasKilled(ending));
        EXPECT_EQ(Snapshot(install), new_tree);
        return calls;
    }

    // The commit's calls among an apply's: from the prepared journal's rename to the
    // committed one's.
    static Calls CommitWindow(const std::vector<std::string>& calls) {
        const std::string journal_rename = std::string(testing::seam::kRename) + " .lumvex-journal";
        std::vector<int> renames;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == journal_rename) {
                renames.push_back(static_cast<int>(i) + 1);
            }
        }
        EXPECT_EQ(renames.size(), 2u) << "a commit writes its journal twice";
        return renames.size() == 2 ? Calls{renames[0], renames[1]} : Calls{};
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
// to the last (sampled: kSampling).
TEST_F(CrashTest, AKillBeforeAnyFileSystemCallLeavesTheOldOrTheNewTree) {
    Prepare(1 << 20);
    const std::vector<std::string> calls = TraceApply();
    const int count = static_cast<int>(calls.size());
    EXPECT_GE(count, 50) << "the apply makes fewer file-system calls than expected";
    const Calls commit = CommitWindow(calls);
    std::cout << "the apply makes " << count << " file-system calls, the commit calls "
              << commit.first << " to " << commit.last << "\n";
    int points = 0;
    for (const int at :
         KillPoints({1, count}, kSampling.apply, commit, kSampling.apply_in_commit)) {
        ResetInstall();
        if (!WasKilled(
                RunToEnd(ApplyCommand("lumvex-pack-killable"), {Env("LUMVEX_TEST_KILL_AT", at)}))) {
            ADD_FAILURE() << "not killed before call " << at << " of " << count;
            continue;
        }
        ++points;
        RecoverAndTally("killed before file-system call " + std::to_string(at) + " (" +
                        calls[at - 1] + ")");
    }
    Report("calls", points);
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
        ASSERT_FALSE(WasKilled(RunToEnd(ApplyCommand("lumvex-pack"))));
        duration = std::min(duration, std::chrono::steady_clock::now() - start);
    }
    std::mt19937 random(20261216);
    const int points = kSampling.random_instants;
    int killed = 0;
    for (int i = 0; i < points; ++i) {
        ResetInstall();
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            duration * std::uniform_real_distribution<double>(0.0, 1.0)(random));
        StartedProcess run(ApplyCommand("lumvex-pack"), {}, {}, testing::Output::kDiscarded);
        std::this_thread::sleep_for(delay);
        run.Signal(testing::kKillSignal);
        const ProcessResult result = run.Wait();
        killed += WasKilled({result.end_signal == testing::kKillSignal, result.exit_code}) ? 1 : 0;
        RecoverAndTally("killed after " + std::to_string(delay.count()) + " us");
    }
    Report("random instants", points);
    EXPECT_GT(killed, points / 4) << "the kills should land before the apply ends";
}

// Runs the recovery of whatever the kill left, killed in turn before each of its own
// file-system calls, and then recovers once more without a kill: every pair of kills must
// end exactly in the old or the new tree, with nothing of the engine's left.
TEST_F(CrashTest, AKilledRecoveryOfAKilledApplyIsFinishedByTheNextRecovery) {
    Prepare(64 << 10);
    const std::vector<std::string> calls = TraceApply();
    const int count = static_cast<int>(calls.size());
    int pairs = 0;
    int recovery_calls = 0;
    for (const int at :
         KillPoints({1, count}, kSampling.outer, CommitWindow(calls), kSampling.outer_in_commit)) {
        ResetInstall();
        if (!WasKilled(
                RunToEnd(ApplyCommand("lumvex-pack-killable"), {Env("LUMVEX_TEST_KILL_AT", at)}))) {
            ADD_FAILURE() << "not killed before call " << at << " of " << count;
            continue;
        }
        Save();
        // The whole recovery first: the calls it makes are the kill points.
        const auto [recovery, recovery_trace] = Traced(RecoverCommand("lumvex-pack-killable"));
        EXPECT_FALSE(recovery.killed);
        EXPECT_EQ(recovery.exit_code, 0) << "apply killed at " << at;
        const int recovery_count = static_cast<int>(recovery_trace.size());
        recovery_calls += recovery_count;
        for (const int recover_at : KillPoints({1, recovery_count}, kSampling.inner)) {
            Restore();
            const Ending killed_recovery = RunToEnd(RecoverCommand("lumvex-pack-killable"),
                                                    {Env("LUMVEX_TEST_KILL_AT", recover_at)});
            EXPECT_TRUE(killed_recovery.killed) << "apply killed at " << at << ", its recovery at "
                                                << recover_at << " of " << recovery_count;
            ++pairs;
            RecoverAndTally("apply killed at " + std::to_string(at) + ", its recovery at " +
                            std::to_string(recover_at) + " (" + recovery_trace[recover_at - 1] +
                            ")");
        }
    }
    Report("apply and recovery kill pairs", pairs);
    EXPECT_GE(recovery_calls, 100) << "the recoveries make fewer file-system calls than expected";
    EXPECT_GT(ended_old, 0);
    EXPECT_GT(ended_new, 0);
}

// Makes one call of the commit fail, so the apply rolls back in its own process, and
// kills that rollback before each of its file-system calls in turn.
TEST_F(CrashTest, AKilledRollbackIsFinishedByTheNextRecovery) {
    Prepare(64 << 10);
    const std::vector<std::string> calls = TraceApply();
    const Calls commit = CommitWindow(calls);
    int pairs = 0;
    int rollback_calls = 0;
    for (const int fail_at :
         KillPoints({commit.first + 1, commit.last}, kSampling.outer_in_commit)) {
        SCOPED_TRACE("the failed call " + std::to_string(fail_at) + " (" + calls[fail_at - 1] +
                     ")");
        // The whole rollback first: its calls after the failed one are the kill points.
        ResetInstall();
        const auto [rollback, trace] =
            Traced(ApplyCommand("lumvex-pack-killable"), {Env("LUMVEX_TEST_FAIL_AT", fail_at)});
        // The rollback ran to its end: the old tree, nothing left.
        EXPECT_FALSE(rollback.killed);
        EXPECT_NE(rollback.exit_code, 0);
        EXPECT_EQ(Snapshot(install), old_tree);
        const int count = static_cast<int>(trace.size());
        rollback_calls += count - fail_at;
        for (const int kill_at : KillPoints({fail_at + 1, count}, kSampling.inner)) {
            ResetInstall();
            const Ending apply = RunToEnd(
                ApplyCommand("lumvex-pack-killable"),
                {Env("LUMVEX_TEST_FAIL_AT", fail_at), Env("LUMVEX_TEST_KILL_AT", kill_at)});
            EXPECT_TRUE(apply.killed) << "the rollback killed at " << kill_at << " of " << count;
            ++pairs;
            RecoverAndTally("the rollback killed at " + std::to_string(kill_at) + " (" +
                            trace[kill_at - 1] + ")");
        }
    }
    Report("failed-call and rollback kill pairs", pairs);
    EXPECT_GE(rollback_calls, 50) << "the rollbacks make fewer file-system calls than expected";
}

}  // namespace
}  // namespace lumvex
