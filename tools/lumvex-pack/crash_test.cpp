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
#include <string>
#include <thread>

#include "engine/make/make.h"
#include "testsupport/testsupport.h"

extern char** environ;

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::NumberedLines;
using testing::ProcessResult;
using testing::ProgramPath;
using testing::RandomBytes;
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

// Starts `argv` with `env_entry` added to the environment; returns its process id.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& env_entry) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.push_back(*e);
    }
    std::string entry = env_entry;
    if (!entry.empty()) {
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

// Waits for `pid`; true when SIGKILL ended it, false when it exited (with status 0).
bool WasKilled(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return true;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an apply that ran to its end failed";
    return false;
}

class CrashTest : public ::testing::Test {
  protected:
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
        const std::map<std::string, std::string> old_files = {
            {"a.txt", text},         {"bin/app", binary},
            {"bin/tool", "tool 1"},  {"data/archive.pak", archive},
            {"gone.txt", "gone"},    {"gone/x", "x"},
            {"gone/y/z", "z"},       {"thing", "a file"},
            {"place/inside", "i"},   {"keep", "unchanged"},
            {"old/name.bin", binary}};
        const std::map<std::string, std::string> new_files = {
            {"a.txt", NumberedLines(1500, "alpha") + "inserted\n" + NumberedLines(1500, "alpha")},
            {"bin/app", binary_edited},
            {"bin/tool", "tool 2, longer"},
            {"data/archive.pak", archive_edited},
            {"new/deep/file.txt", text},
            {"thing/inside", "now a folder"},
            {"place", "now a file"},
            {"keep", "unchanged"},
            {"new/name.bin", binary}};
        for (const auto& [files, root] : {std::pair{&old_files, old_dir}, {&new_files, new_dir}}) {
            for (const auto& [path, content] : *files) {
                WriteFile(root / path, content);
            }
        }
        fs::create_directories(old_dir / "empty/folder");
        fs::create_directories(new_dir / "made/empty");
        fs::permissions(new_dir / "bin/app", fs::perms(0755));
        make::MakeOptions options;
        options.level = 3;
        make::MakeSummary summary;
        std::string error;
        ASSERT_TRUE(make::MakePatch(old_dir.string(), new_dir.string(), patch.string(), options,
                                    &summary, &error))
            << error;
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

    // Recovers the folder and sorts what it holds: old, new, or broken (with a failure).
    void RecoverAndTally(const std::string& point) {
        SCOPED_TRACE(point);
        const ProcessResult recovered =
            RunProcess({ProgramPath("lumvex-pack").string(), "recover", install.string()});
        EXPECT_EQ(recovered.exit_code, 0) << recovered.err;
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
        std::cout << what << ": " << tried << " kill points tried; ended in the old tree "
                  << ended_old << ", in the new tree " << ended_new << ", broken " << broken
                  << "\n";
        RecordProperty(what + " kill points", tried);
        EXPECT_EQ(broken, 0);
    }

    TempDir dir;
    fs::path old_dir = dir / "old";
    fs::path new_dir = dir / "new";
    fs::path install = dir / "install";
    fs::path patch = dir / "p.lvp";
    std::map<std::string, std::string> old_tree, new_tree;
    int ended_old = 0, ended_new = 0, broken = 0, recovered_count = 0;
};

// Kills the apply just before each of its file-system calls in turn, from the first
// to the last, then lets one run to its end.
TEST_F(CrashTest, AKillBeforeAnyFileSystemCallLeavesTheOldOrTheNewTree) {
    Prepare(1 << 20);
    int points = 0;
    for (int at = 1;; ++at) {
        ResetInstall();
        const pid_t pid = Spawn(ApplyCommand("lumvex-pack-killable"),
                                "LUMVEX_TEST_KILL_AT=" + std::to_string(at));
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

// Kills the apply at random instants spread over its whole run, which also lands in
// the middle of decoding, hashing and flushing.
TEST_F(CrashTest, AKillAtARandomInstantLeavesTheOldOrTheNewTree) {
    Prepare(16 << 20);
    // The shortest of a few complete runs, so that the kills spread over the apply.
    auto duration = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        ResetInstall();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_FALSE(WasKilled(Spawn(ApplyCommand("lumvex-pack"), "")));
        duration = std::min(duration, std::chrono::steady_clock::now() - start);
    }
    std::mt19937 random(20261216);
    const int kPoints = 24;
    int killed = 0;
    for (int i = 0; i < kPoints; ++i) {
        ResetInstall();
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(
            duration * std::uniform_real_distribution<double>(0.0, 1.0)(random));
        const pid_t pid = Spawn(ApplyCommand("lumvex-pack"), "");
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
        killed += WasKilled(pid) ? 1 : 0;
        RecoverAndTally("killed after " + std::to_string(delay.count()) + " us");
    }
    Report("random instants", kPoints);
    EXPECT_GT(killed, kPoints / 4) << "the kills should land before the apply ends";
}

}  // namespace
}  // namespace lumvex
