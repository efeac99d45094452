// Ctrl-C and SIGTERM in the middle of `package`, `check-package` and `apply`: the real
// lumvex-pack is stopped (SIGSTOP) at a moment where its work is under way, signalled
// there and let go on; it must clean up, say so and end with its own exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/apply/journal.h"
#include "testsupport/testsupport.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::ProgramPath;
using testing::RandomBytes;
using testing::SnapshotTree;
using testing::StartedProcess;
using testing::TempDir;
using testing::WriteFile;

constexpr size_t kFiles = 1500;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool StartsWith(const fs::path& path, const std::string& prefix) {
    return path.filename().string().starts_with(prefix);
}

// The entries of `folder` whose names start with `prefix`; none when it is not there.
std::vector<fs::path> EntriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (StartsWith(it->path(), prefix)) {
            found.push_back(it->path());
        }
    }
    return found;
}

size_t FilesBelow(const fs::path& folder) {
    size_t files = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        files += it->is_regular_file(ec);
    }
    return files;
}

// Polls until `at` holds, stops the run there (SIGSTOP) and asks again: true when the run
// is stopped at that moment, false when it ended first.
bool StopAt(StartedProcess& run, const std::function<bool()>& at) {
    while (run.Running()) {
        if (at()) {
            if (!run.Stop()) {
                return false;
            }
            if (at()) {
                return true;
            }
            run.Signal(SIGCONT);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Two released trees of many files, every one changed in the second (so that making,
// copying and applying all take a while), and the package made from them.
class InterruptTest : public ::testing::Test {
  protected:
    InterruptTest() {
        for (size_t i = 0; i < kFiles; ++i) {
            const std::string name = "many/" + std::to_string(i) + ".dat";
            std::string content = RandomBytes(4096, static_cast<unsigned>(i));
            WriteFile(dir / "trees/1.0.0" / name, content);
            content.replace(100, 16, RandomBytes(16, static_cast<unsigned>(kFiles + i)));
            WriteFile(dir / "trees/1.0.1" / name, content);
        }
        for (const char* version : {"1.0.0", "1.0.1"}) {
            WriteFile(dir / "trees" / version / "KVO.exe", "game");
            WriteFile(dir / "trees" / version / "KVOLauncher.exe", "launcher");
        }
        fs::create_directory(tmp);
        const auto packaged =
            testing::RunProcess(Args({"package", package.string(), "--level", "3"}));
        EXPECT_EQ(packaged.exit_code, 0) << packaged.err;
    }

    // lumvex-pack with `args`, then both trees.
    std::vector<std::string> Args(std::vector<std::string> args) {
        args.insert(args.begin(), ProgramPath("lumvex-pack").string());
        for (const char* version : {"1.0.0", "1.0.1"}) {
            args.push_back(std::string(version) + "=" + (dir / "trees" / version).string());
        }
        return args;
    }

    // The moments a run is stopped and signalled at.
    bool MakingPatches() {
        for (const fs::path& partial : EntriesStartingWith(dir.path(), ".out.partial-")) {
            std::error_code ec;
            if (!fs::exists(partial / "PatchVerList.XML", ec)) {
                return true;
            }
        }
        return false;
    }
    bool CopyingATree() {
        for (const fs::path& scratch : EntriesStartingWith(tmp, "lumvex-check-")) {
            const size_t copied = FilesBelow(scratch / "install");
            if (copied > 0 && copied < kFiles + 2) {
                return true;
            }
        }
        return false;
    }
    bool Applying(const fs::path& install) {
        return !EntriesStartingWith(install, apply::kStagingPrefix).empty();
    }
    bool ApplyingInAScratchCopy() {
        for (const fs::path& scratch : EntriesStartingWith(tmp, "lumvex-check-")) {
            if (Applying(scratch / "install")) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    const fs::path tmp = dir / "tmp";  // TMPDIR of the runs: where check-package's copies go
    const fs::path package = dir / "package";
};

TEST_F(InterruptTest, PackageAndCheckPackageCleanUpSayWhyAndExitWith130) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<bool()> at;
        int signal;
    } cases[] = {
        {"package while its patches are made",
         {"package", (dir / "out").string(), "--level", "3"},
         [this] { return MakingPatches(); },
         SIGINT},
        {"package, SIGTERM",
         {"package", (dir / "out").string(), "--level", "3"},
         [this] { return MakingPatches(); },
         SIGTERM},
        {"check-package while it copies a tree",
         {"check-package", package.string()},
         [this] { return CopyingATree(); },
         SIGINT},
        {"check-package while it applies a patch",
         {"check-package", package.string()},
         [this] { return ApplyingInAScratchCopy(); },
         SIGINT},
        {"check-package while it applies a patch, SIGTERM",
         {"check-package", package.string()},
         [this] { return ApplyingInAScratchCopy(); },
         SIGTERM},
    };
    const auto old_tree = SnapshotTree(dir / "trees/1.0.0");
    const auto package_files = SnapshotTree(package);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartedProcess run(Args(c.args), {"TMPDIR=" + tmp.string()});
        ASSERT_TRUE(StopAt(run, c.at)) << "the run ended before the moment came";
        run.Signal(c.signal);
        run.Signal(SIGCONT);
        const auto result = run.Wait();

        EXPECT_EQ(result.end_signal, 0) << "killed by the signal";
        EXPECT_EQ(result.exit_code, 130) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, "lumvex-pack: interrupted; nothing was left behind\n"))
            << result.err;
        EXPECT_FALSE(Contains(result.out, "FAILED")) << result.out;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"package", "tmp", "trees"}));
        EXPECT_TRUE(fs::is_empty(tmp)) << Names(tmp).front();
        EXPECT_EQ(SnapshotTree(dir / "trees/1.0.0"), old_tree);
        EXPECT_EQ(SnapshotTree(package), package_files);
    }
}

// `apply` shares the interrupt: SIGTERM, as Ctrl-C, cancels it and leaves the folder as it
// was.
TEST_F(InterruptTest, ApplyIsCancelledBySigterm) {
    const fs::path install = dir / "install";
    fs::copy(dir / "trees/1.0.0", install, fs::copy_options::recursive);
    StartedProcess run({ProgramPath("lumvex-pack").string(), "apply",
                        (package / "client_1.0.1.lvp").string(), install.string()});
    ASSERT_TRUE(StopAt(run, [&] { return Applying(install); }))
        << "the run ended before the moment came";
    run.Signal(SIGTERM);
    run.Signal(SIGCONT);
    const auto result = run.Wait();
    EXPECT_EQ(result.end_signal, 0) << "killed by the signal";
    EXPECT_EQ(result.exit_code, 10) << result.err;
    EXPECT_TRUE(Contains(result.err, "cancelled")) << result.err;
    EXPECT_EQ(SnapshotTree(install), SnapshotTree(dir / "trees/1.0.0"));
}

}  // namespace
}  // namespace lumvex
