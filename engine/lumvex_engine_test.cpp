// The engine through its C entry point, on real trees in temporary folders: patches made
// by the builder, applied the way the patcher applies them.
#include "engine/lumvex_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/apply/apply.h"
#include "engine/make/make.h"
#include "io/flush.h"
#include "io/io.h"
#include "io/syscalls.h"
#include "testsupport/command_line.h"
#include "testsupport/links.h"
#include "testsupport/made_patch.h"
#include "testsupport/patch_builder.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"
#include "testsupport/tree.h"

extern "C" int32_t ApplyFromC(const char* command_line);

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::ApplyCommandLine;
using testing::FailNth;
using testing::NumberedLines;
using testing::Quoted;
using testing::RandomBytes;
using testing::ReadFile;
using testing::SeamWrapper;
using testing::SnapshotTree;
using testing::TempDir;
using testing::Tree;
using testing::WriteFile;
using testing::WriteTree;

// What a tree holds now, with its executable files, ignoring nothing.
Tree ReadTree(const fs::path& root) {
    Tree tree;
    tree.entries = SnapshotTree(root);
    for (const auto& [path, content] : tree.entries) {
        if (!path.ends_with('/') &&
            (fs::status(root / path).permissions() & fs::perms::owner_exec) != fs::perms::none) {
            tree.executable.insert(path);
        }
    }
    return tree;
}

// A tree as WriteTree would leave it: every parent folder listed.
Tree Normalized(const Tree& tree) {
    Tree result = tree;
    for (const auto& [path, content] : tree.entries) {
        for (size_t slash = path.find('/'); slash != std::string::npos && slash + 1 < path.size();
             slash = path.find('/', slash + 1)) {
            result.entries[path.substr(0, slash + 1)] = "";
        }
    }
    return result;
}

void ExpectTree(const fs::path& root, const Tree& expected) {
    const Tree actual = ReadTree(root);
    const Tree wanted = Normalized(expected);
    EXPECT_EQ(actual.entries.size(), wanted.entries.size());
    for (const auto& [path, content] : wanted.entries) {
        auto it = actual.entries.find(path);
        if (it == actual.entries.end()) {
            ADD_FAILURE() << "missing " << path;
        } else if (it->second != content) {
            ADD_FAILURE() << "content differs: " << path;
        }
    }
    for (const auto& [path, content] : actual.entries) {
        EXPECT_TRUE(wanted.entries.contains(path)) << "unexpected " << path;
    }
#ifndef _WIN32
    // Windows files have no executable bit: there a tree is its entries alone.
    EXPECT_EQ(actual.executable, wanted.executable);
#endif
}

// Records every call of the callback; returns null at call number `cancel_at`, or at
// step number `cancel_at_step` (heartbeats come and go with timing, steps do not).
struct Recorder {
    struct Call {
        uint32_t id;
        std::string text;
        int32_t total;
    };
    std::vector<Call> calls;
    size_t cancel_at = SIZE_MAX;
    size_t cancel_at_step = SIZE_MAX;
    size_t steps = 0;
    bool cancelled = false;
    bool called_after_cancel = false;

    size_t Count(uint32_t id) const {
        return std::count_if(calls.begin(), calls.end(),
                             [id](const Call& c) { return c.id == id; });
    }
    std::vector<Call> Notices() const {
        std::vector<Call> notices;
        for (const Call& c : calls) {
            if (c.id >= 1 && c.id <= 4) {
                notices.push_back(c);
            }
        }
        return notices;
    }
};

Recorder* g_recorder = nullptr;

void* RecordingCallback(uint32_t id, void* param) {
    static char go_on[] = "";
    Recorder& r = *g_recorder;
    if (r.cancelled) {
        r.called_after_cancel = true;
    }
    Recorder::Call call{id, {}, 0};
    if (id >= 1 && id <= 4) {
        call.text = static_cast<const char*>(param);
    } else if (id == LUMVEX_ID_STEP_TOTAL) {
        call.total = *static_cast<int32_t*>(param);
    }
    r.calls.push_back(call);
    if (id == LUMVEX_ID_STEP) {
        ++r.steps;
    }
    r.cancelled = r.cancelled || r.calls.size() - 1 == r.cancel_at ||
                  (id == LUMVEX_ID_STEP && r.steps == r.cancel_at_step);
    return r.cancelled ? nullptr : go_on;
}

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { g_recorder = &recorder; }
    void TearDown() override {
        g_recorder = nullptr;
        io::UseComponentWalkForTesting(false);
        io::SetFlushForTesting(io::FlushForTesting::kAsTheSystemAllows);
    }

    // Makes the patch from `from` to `to` and lays `from` out as the installation.
    void Prepare(const Tree& from, const Tree& to) {
        fs::remove_all(dir / "old");
        fs::remove_all(dir / "new");
        WriteTree(dir / "old", from);
        WriteTree(dir / "new", to);
        ASSERT_TRUE(testing::MakeTestPatch(dir / "old", dir / "new", patch));
        ResetInstall(from);
    }

    void ResetInstall(const Tree& tree) {
        fs::remove_all(install);
        WriteTree(install, tree);
    }

    int32_t Apply(size_t cancel_at = SIZE_MAX, size_t cancel_at_step = SIZE_MAX) {
        recorder = Recorder();
        recorder.cancel_at = cancel_at;
        recorder.cancel_at_step = cancel_at_step;
        return LumvexApplyPatch(ApplyCommandLine(patch, install).c_str(), RecordingCallback, 1);
    }

    // The step protocol of a complete run: one total first, then exactly that many steps.
    void ExpectCompleteSteps() {
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(recorder.calls.front().id, LUMVEX_ID_STEP_TOTAL);
        EXPECT_EQ(recorder.Count(LUMVEX_ID_STEP_TOTAL), 1u);
        const int32_t total = recorder.calls.front().total;
        EXPECT_GE(total, 1);
        EXPECT_LE(total, 10000);
        EXPECT_EQ(recorder.Count(LUMVEX_ID_STEP), static_cast<size_t>(total));
    }

    TempDir dir;
    fs::path install = dir / "install";
    fs::path patch = dir / "p.lvp";
    Recorder recorder;
};

struct RoundTrip {
    std::string name;
    Tree from;
    Tree to;
};

std::vector<RoundTrip> RoundTrips() {
    const std::string text = NumberedLines(2000, "alpha");
    const std::string edited =
        NumberedLines(1000, "alpha") + "an inserted line\n" + NumberedLines(999, "alpha");
    const std::string binary = RandomBytes(300000, 1);
    std::string binary_edited = binary;
    binary_edited.replace(1000, 10, "0123456789");
    binary_edited += RandomBytes(5000, 2);
    return {
        {"add a file and its folders", {{{"a.txt", "a"}}}, {{{"a.txt", "a"}, {"d/e/f.txt", text}}}},
        {"replace by delta and by full content",
         {{{"text.txt", text}, {"bin.dat", binary}, {"small", "x"}}},
         {{{"text.txt", edited}, {"bin.dat", binary_edited}, {"small", RandomBytes(4000, 3)}}}},
        {"delete files and folders",
         {{{"keep", "k"}, {"gone.txt", text}, {"d/e/x", "x"}, {"d/y", "y"}, {"empty/", ""}}},
         {{{"keep", "k"}}}},
#ifndef _WIN32
        // POSIX only: Windows files have no executable bit to set or clear.
        {"executable bit set, cleared, and changed alone",
         {{{"run", "#!/bin/sh\n"}, {"tool", text}, {"lib", "l"}}, {"tool", "lib"}},
         {{{"run", "#!/bin/sh\n"}, {"tool", edited}, {"lib", "l"}, {"new-run", "n"}},
          {"run", "new-run"}}},
#endif
        {"moves and copies start from the old file",
         {{{"old/name.bin", binary}, {"other", text}}},
         {{{"new/name.bin", binary}, {"copy.bin", binary}, {"other", text}}}},
        {"empty files",
         {{{"empty-stays", ""}, {"becomes-empty", text}, {"was-empty", ""}}},
         {{{"empty-stays", ""},
           {"becomes-empty", ""},
           {"was-empty", "now full"},
           {"new-empty", ""}}}},
        {"a file and a folder trade places",
         {{{"thing", "a file"}, {"place/inside", "i"}}},
         {{{"thing/inside", "now a folder"}, {"place", "now a file"}}}},
        {"a large file", {{{"big.pak", RandomBytes(24 << 20, 4)}}}, {{}}},
    };
}

TEST_F(EngineTest, RoundTripsReachTheNewTreeAndASecondApplyChangesNothing) {
    auto cases = RoundTrips();
    // The large file changes in a few places, and grows.
    std::string big = cases.back().from.entries["big.pak"];
    big.replace(5 << 20, 4, "EDIT");
    big += RandomBytes(1 << 20, 5);
    cases.back().to.entries["big.pak"] = big;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.from, c.to);
        ASSERT_EQ(Apply(), LUMVEX_RESULT_APPLIED)
            << (recorder.Notices().empty() ? "" : recorder.Notices()[0].text);
        ExpectTree(install, c.to);
        ExpectCompleteSteps();
        EXPECT_TRUE(recorder.Notices().empty());

        const auto before = SnapshotTree(install);
        EXPECT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
        EXPECT_EQ(SnapshotTree(install), before);
        ExpectCompleteSteps();
    }
}

TEST_F(EngineTest, DamagedOrTruncatedPatchFilesAreRefusedBeforeAnythingChanges) {
    const Tree from{{{"a.txt", NumberedLines(500, "a")}, {"b.bin", RandomBytes(100000, 7)}}};
    const Tree to{{{"a.txt", NumberedLines(400, "a")}, {"c/d", "new"}}};
    Prepare(from, to);
    const std::string good = ReadFile(patch);
    const std::vector<std::pair<std::string, std::string>> damaged = {
        {"first byte", "X" + good.substr(1)},
        {"manifest byte", good.substr(0, 80) + char(good[80] ^ 1) + good.substr(81)},
        {"last payload byte", good.substr(0, good.size() - 1) + char(good.back() ^ 0x40)},
        {"truncated header", good.substr(0, 40)},
        {"truncated payload", good.substr(0, good.size() - 10)},
        {"trailing bytes", good + "extra"},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        WriteFile(patch, bytes);
        EXPECT_EQ(Apply(), LUMVEX_RESULT_BAD_PATCH_FILE);
        ExpectTree(install, from);
        ASSERT_EQ(recorder.Notices().size(), 1u);
        EXPECT_EQ(recorder.Notices()[0].id, LUMVEX_ID_NOTICE_PATCH_FILE);
        EXPECT_NE(recorder.Notices()[0].text.find("p.lvp"), std::string::npos);
    }
    fs::remove(patch);
    EXPECT_EQ(Apply(), LUMVEX_RESULT_BAD_PATCH_FILE);
    EXPECT_EQ(recorder.Notices().size(), 1u);
}

TEST_F(EngineTest, AFileInNeitherStateFailsThePatchAndNamesTheFile) {
    const Tree from{{{"a.txt", NumberedLines(500, "a")}, {"b.txt", "b"}, {"gone", "g"}}};
    const Tree to{{{"a.txt", NumberedLines(400, "a")}, {"b.txt", "B"}, {"added", "new"}}};
    Prepare(from, to);
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> changes = {
        {"a replaced file was edited", {"a.txt", NumberedLines(500, "z")}},
        {"same size, other bytes", {"b.txt", "c"}},
        {"a file to delete was edited", {"gone", "G"}},
        {"a file to add is in the way", {"added", "other"}},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        Tree modified = from;
        modified.entries[change.first] = change.second;
        ResetInstall(modified);
        EXPECT_EQ(Apply(), LUMVEX_RESULT_MISMATCH);
        ExpectTree(install, modified);
        ASSERT_EQ(recorder.Notices().size(), 1u);
        EXPECT_EQ(recorder.Notices()[0].id, LUMVEX_ID_NOTICE_INSTALLATION);
        EXPECT_NE(recorder.Notices()[0].text.find(change.first), std::string::npos)
            << recorder.Notices()[0].text;
    }
    Tree missing = from;
    missing.entries.erase("a.txt");
    ResetInstall(missing);
    EXPECT_EQ(Apply(), LUMVEX_RESULT_MISMATCH);
    ExpectTree(install, missing);
}

TEST_F(EngineTest, AFolderAnotherApplyHoldsIsBusyAndUnchanged) {
    const Tree from{{{"a.txt", "a"}}};
    const Tree to{{{"a.txt", "A"}}};
    Prepare(from, to);
    io::UniqueFd holder = io::Open(install.string(), io::kOpenRead | io::kOpenFolder);
    ASSERT_TRUE(holder.valid());
    ASSERT_EQ(io::TryLockExclusive(holder.get()), 0);
    EXPECT_EQ(Apply(), LUMVEX_RESULT_BUSY);
    ExpectTree(install, from);
    ASSERT_EQ(recorder.Notices().size(), 1u);
    EXPECT_NE(recorder.Notices()[0].text.find("another patch"), std::string::npos);
    holder.Reset();
    EXPECT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
}

TEST_F(EngineTest, CancelAtAnyPointUndoesEverything) {
    const Tree from{{{"big.bin", RandomBytes(6 << 20, 8)},
                     {"t.txt", NumberedLines(3000, "t")},
                     {"old/x", "x"}}};
    Tree to{
        {{"t.txt", NumberedLines(2000, "t")}, {"new/y", "y"}, {"new/z", RandomBytes(3 << 20, 9)}}};
    to.entries["big.bin"] = from.entries.at("big.bin").substr(1000) + "tail";
    Prepare(from, to);
    ASSERT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
    const size_t steps = recorder.steps;
    ASSERT_GT(steps, 20u);
    ResetInstall(from);
    EXPECT_EQ(Apply(0), LUMVEX_RESULT_CANCELLED) << "at the step total";
    ExpectTree(install, from);
    EXPECT_EQ(recorder.calls.size(), 1u);
    // The last steps come with the commit: the final one after every rename is done.
    for (size_t at :
         {size_t{1}, steps / 4, steps / 2, steps * 3 / 4, steps - 2, steps - 1, steps}) {
        SCOPED_TRACE("cancel at step " + std::to_string(at) + " of " + std::to_string(steps));
        ResetInstall(from);
        EXPECT_EQ(Apply(SIZE_MAX, at), LUMVEX_RESULT_CANCELLED);
        ExpectTree(install, from);
        EXPECT_TRUE(recorder.Notices().empty());
        EXPECT_FALSE(recorder.called_after_cancel);
        EXPECT_EQ(recorder.steps, at);
    }
}

// Writes a patch file by hand, for contents the builder never makes.
TEST_F(EngineTest, PathsThatLeaveTheInstallationAreRefused) {
    const Tree from{{{"keep", "k"}}};
    for (const std::string& path : std::vector<std::string>{
             "../escape", "/tmp/absolute", "a/../../b", "a\\b", "./a", "a//b", "a/", "",
             std::string("a\0b", 3), "bad\xff", ".lumvex-journal", ".lumvex-staging-abc/n0"}) {
        SCOPED_TRACE(path);
        // The builder cannot make such paths; the file is made by hand.
        WriteFile(patch, testing::HandMadePatch({testing::AddFile(path, "")}));
        ResetInstall(from);
        EXPECT_EQ(Apply(), LUMVEX_RESULT_BAD_PATCH_FILE);
        ExpectTree(install, from);
        EXPECT_EQ(recorder.Notices().size(), 1u);
    }
}

TEST_F(EngineTest, SymbolicLinksInTheInstallationAreNeverFollowed) {
    TempDir outside;
    if (!testing::MakeSymbolicLink(outside.path(), dir / "probe")) {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    WriteFile(outside / "victim", "outside");
    const Tree from{{{"a.txt", "a"}, {"d/b.txt", "b"}}};
    const Tree to{{{"a.txt", "A"}, {"d/b.txt", "B"}, {"link/new", "n"}}};
    Prepare(from, to);
    struct Plant {
        std::string name;
        std::string link;  // where the link is planted in the installation
        fs::path points_to;
        std::string removed;  // what it replaces
    };
    const std::vector<Plant> plants = {
        {"a folder link where a new folder goes", "link", outside.path(), ""},
        {"a file link where a replaced file is", "a.txt", outside / "victim", "a.txt"},
        {"a folder link in the middle of a path", "d", outside.path(), "d/"},
    };
    for (bool component_walk : {false, true}) {
        io::UseComponentWalkForTesting(component_walk);
        for (const Plant& plant : plants) {
            SCOPED_TRACE(plant.name + (component_walk ? " (component walk)" : ""));
            ResetInstall(from);
            if (!plant.removed.empty()) {
                fs::remove_all(install / plant.removed);
            }
            WriteFile(outside / "b.txt", "b");  // what d/b.txt would find through the link
            ASSERT_TRUE(testing::MakeSymbolicLink(plant.points_to, install / plant.link));
            const auto before = SnapshotTree(install);
            EXPECT_NE(Apply(), LUMVEX_RESULT_APPLIED);
            EXPECT_EQ(SnapshotTree(install), before);
            EXPECT_EQ(ReadFile(outside / "victim"), "outside");
            EXPECT_EQ(ReadFile(outside / "b.txt"), "b");
            EXPECT_FALSE(fs::exists(outside / "new"));
            ASSERT_EQ(recorder.Notices().size(), 1u);
            EXPECT_NE(recorder.Notices()[0].text.find("symbolic link"), std::string::npos)
                << recorder.Notices()[0].text;
            fs::remove(install / plant.link);
        }
    }
}

// The error a call of the system-call table meets in practice: a full disk where the call
// needs room, else an I/O error.
int ErrorMetInPractice(std::string_view call) {
    for (const std::string_view needs_room : {testing::seam::kAllocate, testing::seam::kWrite,
                                              testing::seam::kMakeFolder, testing::seam::kCreate}) {
        if (call == needs_room) {
            return ENOSPC;
        }
    }
    return EIO;
}

// Calls whose failure an apply rightly goes on past without a word: a hint to start the
// write-back early, and the in-kernel copy, which falls back to copying through a buffer.
bool MayFailUnseen(std::string_view call) {
    return call == "sync_file_range" || call == "copy_file_range";
}

// The two ways of flushing: one syncfs of the file system, or an fsync per file and folder.
// Windows has only the second (io/win32/flush.cpp).
#ifdef _WIN32
constexpr io::FlushForTesting kFlushes[] = {io::FlushForTesting::kFileByFile};
#else
constexpr io::FlushForTesting kFlushes[] = {io::FlushForTesting::kWholeFileSystem,
                                            io::FlushForTesting::kFileByFile};
#endif

// Under Wine every apply costs several times what it costs on Linux: there the sweeps below
// fail one call in kSweepStride of each entry (and fill the disk after one call in
// kSweepStride), and say so.
#ifdef _WIN32
constexpr long kSweepStride = 3;
#else
constexpr long kSweepStride = 1;
#endif

void ReportSweepStride(const char* sweep) {
    if (kSweepStride > 1) {
        std::cout << sweep << ": one call in " << kSweepStride << " tried (Windows build)\n";
    }
}

const char* FlushName(io::FlushForTesting flush) {
    return flush == io::FlushForTesting::kFileByFile ? "file by file" : "whole file system";
}

// Every call of the seam that an apply makes, of every entry of the system-call table, is
// failed in turn, once: the apply either fails with one notice and leaves exactly the old
// tree, or, when only the clean-up after the commit failed, stays applied and the next
// call removes what is left.
TEST_F(EngineTest, AFailedFileSystemCallLeavesTheOldTreeOrTheNewOne) {
    // "levels.pak" is rewritten in place: one block changed, and grown by one.
    const std::string levels = RandomBytes(1 << 20, 40);
    std::string levels_edited = levels;
    levels_edited.replace(500000, 64, RandomBytes(64, 41));
    levels_edited += RandomBytes(9000, 42);
    const Tree from{{{"a.txt", NumberedLines(300, "a")},
                     {"gone/x", "x"},
                     {"run", "r"},
                     {"same", "s"},
                     {"levels.pak", levels}}};
    const Tree to{{{"a.txt", NumberedLines(200, "a")},
                   {"made/y", "y"},
                   {"run", "r2"},
                   {"same", "s"},
                   {"levels.pak", levels_edited}},
                  {"run"}};
    Prepare(from, to);
    ASSERT_EQ(testing::InPlaceOperations(patch), 1u);
    SeamWrapper seam;
    for (const io::FlushForTesting flush : kFlushes) {
        io::SetFlushForTesting(flush);
        for (const std::string_view call : io::SyscallNames()) {
            for (long at = 1;; at += kSweepStride) {
                SCOPED_TRACE(std::string(FlushName(flush)) + ", " + std::string(call) + " call " +
                             std::to_string(at));
                ResetInstall(from);
                seam.ResetCounts();
                seam.SetGate(FailNth(call, at, ErrorMetInPractice(call)));
                const int32_t result = Apply();
                if (seam.Count(call) < at) {
                    EXPECT_EQ(result, LUMVEX_RESULT_APPLIED);
                    ExpectTree(install, to);
                    break;
                }
                if (result == LUMVEX_RESULT_APPLIED && recorder.Notices().empty()) {
                    EXPECT_TRUE(MayFailUnseen(call)) << "a failure went unreported";
                    ExpectTree(install, to);
                    continue;
                }
                ASSERT_EQ(recorder.Notices().size(), 1u);
                if (result != LUMVEX_RESULT_APPLIED) {
                    EXPECT_TRUE(result == LUMVEX_RESULT_WRITE_FAILED ||
                                result == LUMVEX_RESULT_NO_SPACE)
                        << result;
                    ExpectTree(install, from);
                    continue;
                }
                EXPECT_TRUE(call == testing::seam::kFlush || call == "syncfs" ||
                            call == testing::seam::kRemoveFile ||
                            call == testing::seam::kRemoveFolder)
                    << "only removing and flushing come late";
                EXPECT_TRUE(recorder.Notices()[0].text.starts_with("the patch was applied, but "))
                    << recorder.Notices()[0].text;
                std::string error;
                const apply::Recovery recovery = apply::RecoverFolder(install.string(), &error);
                EXPECT_TRUE(recovery == apply::Recovery::kCompleted ||
                            recovery == apply::Recovery::kNothingToDo)
                    << error;
                ExpectTree(install, to);
            }
        }
    }
    ReportSweepStride("the failed calls");
}

// Whether every new file left in a staging folder of `install` is empty: the room the
// apply took for them is back.
bool NewFilesGaveBackTheirRoom(const fs::path& install) {
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with("n") &&
            entry.path().parent_path().filename().string().starts_with(".lumvex-staging-") &&
            entry.file_size() != 0) {
            return false;
        }
    }
    return true;
}

// A disk that another program fills while the patch is applied: from some call on, every
// call that needs room fails, the journal's writes among them. Either the room never
// comes back, or the room the apply gives back (its new files, cut when it undoes the
// commit) can be used again. Before the commit point the apply fails and leaves exactly
// the old tree with its room given back: no staging folder, no journal; after it the
// patch stays applied. Only where no room comes back and a folder the commit removed
// cannot be made again does the undo stop half way: the new files then hold no room, and
// once the disk has room again the next call finishes the undo.
TEST_F(EngineTest, ADiskThatFillsDuringAnApplyGetsItsSpaceBack) {
    const Tree from{{{"a.txt", NumberedLines(300, "a")}, {"gone/x", "x"}, {"big", "b"}}};
    const Tree to{
        {{"a.txt", NumberedLines(200, "a")}, {"made/y", "y"}, {"big", RandomBytes(1 << 20, 7)}}};
    Prepare(from, to);
    SeamWrapper seam;
    for (const bool room_comes_back : {false, true}) {
        for (const io::FlushForTesting flush : kFlushes) {
            io::SetFlushForTesting(flush);
            for (long full_after = 0;; full_after += kSweepStride) {
                SCOPED_TRACE(std::string(room_comes_back ? "room comes back" : "stays full") +
                             ", " + FlushName(flush) + ", full after call " +
                             std::to_string(full_after));
                ResetInstall(from);
                seam.ResetCounts();
                bool filled = false;
                bool room_back = false;
                seam.SetGate([&](const testing::SeamCallArgs& args) {
                    room_back =
                        room_back || (room_comes_back && filled &&
                                      args.call == testing::seam::kTruncate && args.size == 0);
                    const bool needs_room = ErrorMetInPractice(args.call.name()) == ENOSPC;
                    if (!needs_room || args.index <= full_after || room_back) {
                        return testing::kRunRealCall;
                    }
                    filled = true;
                    return ENOSPC;
                });
                const int32_t result = Apply();
                seam.SetGate({});
                if (!filled) {
                    EXPECT_EQ(result, LUMVEX_RESULT_APPLIED);
                    ExpectTree(install, to);
                    break;
                }
                ASSERT_EQ(recorder.Notices().size(), 1u);
                const std::string notice = recorder.Notices()[0].text;
                if (result == LUMVEX_RESULT_APPLIED) {
                    ExpectTree(install, to);
                    continue;
                }
                if (result == LUMVEX_RESULT_RESTORE_FAILED && !room_comes_back) {
                    EXPECT_NE(notice.find("the folder gone could not be made again"),
                              std::string::npos)
                        << notice;
                    EXPECT_TRUE(NewFilesGaveBackTheirRoom(install));
                    std::string error;
                    EXPECT_EQ(apply::RecoverFolder(install.string(), &error),
                              apply::Recovery::kUndone)
                        << error;
                } else {
                    EXPECT_TRUE(result == LUMVEX_RESULT_WRITE_FAILED ||
                                result == LUMVEX_RESULT_NO_SPACE)
                        << result << ": " << notice;
                }
                ExpectTree(install, from);
            }
        }
    }
    ReportSweepStride("the filling disk");
}

// When what a failed apply made cannot be removed either, the notice says so, and the
// next call on the folder removes it.
TEST_F(EngineTest, AStagingFolderThatCannotBeRemovedIsToldAndRemovedNextTime) {
    const Tree from{{{"a.txt", NumberedLines(300, "a")}}};
    const Tree to{{{"a.txt", NumberedLines(200, "a")}, {"b", RandomBytes(4000, 3)}}};
    Prepare(from, to);
    {
        const SeamWrapper seam([](const testing::SeamCallArgs& args) {
            if (args.call == testing::seam::kRemoveFile ||
                args.call == testing::seam::kRemoveFolder) {
                return EIO;
            }
            return args.call == testing::seam::kAllocate && args.nth == 2 ? ENOSPC
                                                                          : testing::kRunRealCall;
        });
        EXPECT_EQ(Apply(), LUMVEX_RESULT_WRITE_FAILED);
    }
    ASSERT_EQ(recorder.Notices().size(), 1u);
    const std::string notice = recorder.Notices()[0].text;
    EXPECT_NE(notice.find("what the patch left could not be removed: cannot remove the staging "
                          "folder .lumvex-staging-"),
              std::string::npos)
        << notice;
    EXPECT_NE(notice.find("the next patch run removes it"), std::string::npos) << notice;
    EXPECT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
    ExpectTree(install, to);
}

// Where one syncfs stands in for fsyncs, an apply flushes as often for forty new files as
// for two; file by file, every new file costs one fsync more. Windows flushes only file by
// file, and has no syncfs entry.
TEST_F(EngineTest, NewFilesAreFlushedTogetherWhereTheFileSystemAllows) {
    struct Flushes {
        long fsyncs = 0;
        long syncfs = 0;
    };
    const auto apply_new_files = [this](int count, io::FlushForTesting flush) {
        Tree to{{{"keep", "k"}}};
        for (int i = 0; i < count; ++i) {
            to.entries["new/f" + std::to_string(i)] = NumberedLines(20 + i, "line");
        }
        Prepare(Tree{{{"keep", "k"}}}, to);
        io::SetFlushForTesting(flush);
        const SeamWrapper seam;
        EXPECT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
        ExpectTree(install, to);
        Flushes flushes;
        flushes.fsyncs = seam.Count(testing::seam::kFlush);
#ifndef _WIN32
        flushes.syncfs = seam.Count("syncfs");
#endif
        return flushes;
    };
#ifndef _WIN32
    const Flushes whole_2 = apply_new_files(2, io::FlushForTesting::kWholeFileSystem);
    const Flushes whole_40 = apply_new_files(40, io::FlushForTesting::kWholeFileSystem);
    EXPECT_GE(whole_2.syncfs, 1);
    EXPECT_EQ(whole_40.fsyncs, whole_2.fsyncs);
    EXPECT_EQ(whole_40.syncfs, whole_2.syncfs);
#endif

    const Flushes by_file_2 = apply_new_files(2, io::FlushForTesting::kFileByFile);
    const Flushes by_file_40 = apply_new_files(40, io::FlushForTesting::kFileByFile);
#ifndef _WIN32
    EXPECT_EQ(by_file_2.syncfs, 0);
#endif
    EXPECT_EQ(by_file_40.fsyncs - by_file_2.fsyncs, 38);
}

// Once the journal says committed the patch stays applied, so removing the originals and
// the journal is not waited for: no flush follows the journal's removal, either way of
// flushing.
TEST_F(EngineTest, TheCleanUpAfterTheCommitIsNotWaitedFor) {
    const Tree from{{{"a.txt", NumberedLines(300, "a")}, {"gone", "g"}}};
    const Tree to{{{"a.txt", NumberedLines(200, "a")}, {"new/b", "b"}}};
    for (const io::FlushForTesting flush : kFlushes) {
        SCOPED_TRACE(FlushName(flush));
        Prepare(from, to);
        io::SetFlushForTesting(flush);
        long journal_removed = 0;
        long last_flush = 0;
        const SeamWrapper seam([&](const testing::SeamCallArgs& args) {
            if (args.call == testing::seam::kRemoveFile &&
                std::string(args.name) == ".lumvex-journal") {
                journal_removed = args.index;
            }
            if (args.call == testing::seam::kFlush || args.call.name() == "syncfs") {
                last_flush = args.index;
            }
            return testing::kRunRealCall;
        });
        EXPECT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
        ExpectTree(install, to);
        EXPECT_GT(journal_removed, 0);
        EXPECT_GT(last_flush, 0);
        EXPECT_LT(last_flush, journal_removed);
    }
}

TEST_F(EngineTest, NotEnoughDiskSpaceIsToldBeforeWriting) {
    const Tree from{{{"a", "a"}}};
    const Tree to{{{"a", "b"}, {"big", RandomBytes(1 << 20, 10)}}};
    Prepare(from, to);
    const SeamWrapper seam([](const testing::SeamCallArgs& args) {
        if (args.call != testing::seam::kFreeRoom) {
            return testing::kRunRealCall;
        }
        *args.free_bytes = 1 << 20;
        return testing::kAnsweredByGate;
    });
    EXPECT_EQ(Apply(), LUMVEX_RESULT_NO_SPACE);
    ExpectTree(install, from);
    ASSERT_EQ(recorder.Notices().size(), 1u);
    EXPECT_EQ(recorder.Notices()[0].id, LUMVEX_ID_NOTICE_DISK_SPACE);
}

TEST_F(EngineTest, AFailedRestoreIsReportedAndKeepsTheOriginals) {
    const Tree from{{{"a", "old a"}, {"b", "old b"}}};
    const Tree to{{{"a", "new a"}, {"b", "new b"}}};
    Prepare(from, to);
    // Renames work for the journal and the first original, then never again.
    SeamWrapper seam([](const testing::SeamCallArgs& args) {
        return args.call == testing::seam::kRename && args.nth > 2 ? EIO : testing::kRunRealCall;
    });
    EXPECT_EQ(Apply(), LUMVEX_RESULT_RESTORE_FAILED);
    ASSERT_EQ(recorder.Notices().size(), 1u);
    // The notice says where the original it could not put back is.
    const std::string text = recorder.Notices()[0].text;
    EXPECT_NE(text.find("the original a could not be put back"), std::string::npos) << text;
    EXPECT_NE(text.find("kept as .lumvex-staging-"), std::string::npos) << text;
    size_t originals_kept = 0;
    for (const auto& entry : fs::recursive_directory_iterator(install)) {
        if (entry.is_regular_file() &&
            (ReadFile(entry.path()) == "old a" || ReadFile(entry.path()) == "old b")) {
            ++originals_kept;
        }
    }
    EXPECT_EQ(originals_kept, 2u);
    // Once renames work again, the next call puts the originals back first.
    seam.SetGate({});
    std::string error;
    EXPECT_EQ(apply::RecoverFolder(install.string(), &error), apply::Recovery::kUndone) << error;
    ExpectTree(install, from);
}

TEST_F(EngineTest, MalformedCommandLinesAreRefusedWithANotice) {
    WriteTree(install, {{{"a", "a"}}});
    const std::string p = Quoted(patch);
    const std::string i = Quoted(install);
    for (const std::string& line : std::vector<std::string>{
             std::string(), p, p + " " + i, p + " " + i + " -x", p + " " + i + " -i -i",
             p + " " + i + " -i " + p, p + i + " -i", "\"unclosed " + i + " -i",
             patch.string() + " " + i + " -i", "\"\" " + i + " -i"}) {
        SCOPED_TRACE(line);
        recorder = Recorder();
        EXPECT_EQ(LumvexApplyPatch(line.c_str(), RecordingCallback, 1),
                  LUMVEX_RESULT_BAD_COMMAND_LINE);
        ASSERT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(recorder.calls[0].id, LUMVEX_ID_NOTICE_PATCH_FILE);
        EXPECT_NE(recorder.calls[0].text.find("command line"), std::string::npos);
    }
    EXPECT_EQ(LumvexApplyPatch(nullptr, nullptr, 1), LUMVEX_RESULT_BAD_COMMAND_LINE);
    EXPECT_EQ(ApplyFromC("-i"), LUMVEX_RESULT_BAD_COMMAND_LINE);
}

TEST_F(EngineTest, TheBuilderIsDeterministicAndRefusesLinks) {
    Tree from{{{"a", NumberedLines(100, "a")}, {"b/c", RandomBytes(50000, 11)}, {"d", "d"}}};
    Tree to{{{"a", NumberedLines(90, "a")}, {"b/c", RandomBytes(50000, 12)}, {"e/f", "f"}}};
    WriteTree(dir / "old", from);
    WriteTree(dir / "new", to);
    std::string bytes[2];
    for (unsigned threads : {1u, 2u}) {
        make::MakeOptions options;
        options.level = 3;
        options.threads = threads;
        make::MakeSummary summary;
        std::string error;
        ASSERT_TRUE(make::MakePatch((dir / "old").string(), (dir / "new").string(), patch.string(),
                                    options, &summary, &error));
        bytes[threads - 1] = ReadFile(patch);
    }
    EXPECT_EQ(bytes[0], bytes[1]);

    if (!testing::MakeSymbolicLink("a", dir / "new" / "link")) {
        return;  // no symbolic links for this user here: the refusal cannot be tried
    }
    make::MakeSummary summary;
    std::string error;
    EXPECT_FALSE(make::MakePatch((dir / "old").string(), (dir / "new").string(), patch.string(), {},
                                 &summary, &error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
}

// --- Files rewritten in place ---------------------------------------------------------

// Which file `path` is: its inode (on Windows, its file index).
uint64_t InodeOf(const fs::path& path) {
    const io::UniqueFd fd = io::Open(path.string(), io::kOpenRead);
    const auto info = fd.valid() ? io::Stat(fd.get()) : std::nullopt;
    EXPECT_TRUE(info) << path;
    return info ? info->identity.inode : 0;
}

// An archive of 16 blocks of 64 KiB, whose later versions keep most blocks in place.
constexpr size_t kBlock = 64 << 10;
const std::string& Archive() {
    static const std::string archive = RandomBytes(16 * kBlock, 31);
    return archive;
}

TEST_F(EngineTest, FilesRewrittenInPlaceReachTheirNewVersionWhereTheyLie) {
    const std::string& old = Archive();
    std::string edited = old;
    edited.replace(5 * kBlock + 100, 4000, RandomBytes(4000, 32));
    std::string swapped = old;  // blocks 2 and 9 trade places: each is read once overwritten
    swapped.replace(2 * kBlock, kBlock, old.substr(9 * kBlock, kBlock));
    swapped.replace(9 * kBlock, kBlock, old.substr(2 * kBlock, kBlock));
    const struct {
        const char* name;
        std::string to;
    } cases[] = {
        {"a block changed", edited},
        {"grown past its end", edited + RandomBytes(30000, 33)},
        {"cut inside a block, and changed", edited.substr(0, 16 * kBlock - 1000)},
        {"blocks read after they are overwritten", swapped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Tree from{{{"data/archive.pak", old}, {"readme", "1"}}};
        const Tree to{{{"data/archive.pak", c.to}, {"readme", "2"}}};
        Prepare(from, to);
        ASSERT_EQ(testing::InPlaceOperations(patch), 1u);
        const uint64_t inode = InodeOf(install / "data/archive.pak");
        ASSERT_EQ(Apply(), LUMVEX_RESULT_APPLIED)
            << (recorder.Notices().empty() ? "" : recorder.Notices()[0].text);
        ExpectTree(install, to);
        ExpectCompleteSteps();
        EXPECT_EQ(InodeOf(install / "data/archive.pak"), inode) << "the file was not kept";
        // Applied again, it is found in its new version by its written blocks.
        EXPECT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
        ExpectTree(install, to);
    }
}

#ifndef _WIN32
// POSIX only: hard links are made with link(2) here; the engine's choice is the same on
// every system.
TEST_F(EngineTest, AHardLinkedFileIsMadeWholeAndItsOtherNameKeepsItsContent) {
    std::string edited = Archive();
    edited.replace(3 * kBlock, 10, "0123456789");
    Prepare({{{"archive.pak", Archive()}}}, {{{"archive.pak", edited}}});
    ASSERT_EQ(testing::InPlaceOperations(patch), 1u);
    fs::create_hard_link(install / "archive.pak", dir / "elsewhere.pak");
    ASSERT_EQ(Apply(), LUMVEX_RESULT_APPLIED);
    EXPECT_EQ(ReadFile(install / "archive.pak"), edited);
    EXPECT_EQ(ReadFile(dir / "elsewhere.pak"), Archive());
}
#endif

// A disk with room for a few times the change: the in-place apply fits, and writes no
// more than the change's region files; made whole, the same file would not fit.
TEST_F(EngineTest, AnInPlaceApplyNeedsRoomForItsChangeOnly) {
    const std::string big = RandomBytes(64 * kBlock, 34);  // 4 MiB
    std::string edited = big;
    edited.replace(40 * kBlock + 7, 5000, RandomBytes(5000, 35));
    const Tree from{{{"big.pak", big}}};
    const Tree to{{{"big.pak", edited}}};
    static constexpr uint64_t kFree = (1 << 20) + 4 * kBlock;  // the check's margin and 4 blocks
    uint64_t taken = 0;
    const auto small_disk = [&taken](const testing::SeamCallArgs& args) {
        if (args.call == testing::seam::kFreeRoom) {
            *args.free_bytes = kFree - std::min<uint64_t>(kFree, taken);
            return testing::kAnsweredByGate;
        }
        if (args.call == testing::seam::kWrite || args.call == testing::seam::kAllocate) {
            taken += args.size;
            return taken > kFree ? ENOSPC : testing::kRunRealCall;
        }
        return testing::kRunRealCall;
    };
    Prepare(from, to);
    ASSERT_EQ(testing::InPlaceOperations(patch), 1u);
    {
        const SeamWrapper seam(small_disk);
        EXPECT_EQ(Apply(), LUMVEX_RESULT_APPLIED)
            << (recorder.Notices().empty() ? "" : recorder.Notices()[0].text);
    }
    ExpectTree(install, to);

    // The same change made whole in the staging folder.
    make::MakeOptions whole;
    whole.level = 3;
    whole.in_place_min_size = 0;
    make::MakeSummary summary;
    std::string error;
    ASSERT_TRUE(make::MakePatch((dir / "old").string(), (dir / "new").string(), patch.string(),
                                whole, &summary, &error))
        << error;
    ASSERT_EQ(testing::InPlaceOperations(patch), 0u);
    ResetInstall(from);
    taken = 0;
    {
        const SeamWrapper seam(small_disk);
        EXPECT_EQ(Apply(), LUMVEX_RESULT_NO_SPACE);
    }
    ExpectTree(install, from);
}

// The old bytes kept to undo a rewrite are found cut short when the rewrite fails: the
// undo writes nothing, says why, and leaves the journal for someone to look at.
TEST_F(EngineTest, ADamagedUndoRecordStopsTheUndoBeforeItWritesAnything) {
    std::string edited = Archive();
    edited.replace(7 * kBlock, 3, "new");
    const Tree from{{{"archive.pak", Archive()}}};
    Prepare(from, {{{"archive.pak", edited}}});
    ASSERT_EQ(testing::InPlaceOperations(patch), 1u);
    bool begun = false;
    const fs::path installed = install;
    SeamWrapper seam([&](const testing::SeamCallArgs& args) {
        if (args.call == testing::seam::kCreate && std::string_view(args.name).starts_with("b")) {
            begun = true;  // the rewrite's mark
        } else if (begun && args.call == testing::seam::kWrite) {
            begun = false;
            for (const auto& entry : fs::recursive_directory_iterator(installed)) {
                if (entry.path().filename() == "u0") {
                    fs::resize_file(entry.path(), entry.file_size() / 2);
                }
            }
            return EIO;
        }
        return testing::kRunRealCall;
    });
    EXPECT_EQ(Apply(), LUMVEX_RESULT_RESTORE_FAILED);
    seam.SetGate({});
    ASSERT_EQ(recorder.Notices().size(), 1u);
    const std::string text = recorder.Notices()[0].text;
    EXPECT_NE(text.find("the record kept to undo it is damaged or cut short"), std::string::npos)
        << text;
    EXPECT_EQ(ReadFile(install / "archive.pak"), Archive());
    std::string error;
    EXPECT_EQ(apply::RecoverFolder(install.string(), &error), apply::Recovery::kFailed);
    EXPECT_TRUE(fs::exists(install / ".lumvex-journal"));
}

// A byte the patch neither reads nor writes is not looked at by an apply, nor by a verify
// as an apply checks; a verify of whole files finds it.
TEST_F(EngineTest, AVerifyOfWholeFilesFindsAChangeOutsideTheBlocksAnApplyChecks) {
    std::string edited = Archive();
    edited.replace(4 * kBlock, 8, "12345678");
    Prepare({{{"archive.pak", Archive()}}}, {{{"archive.pak", edited}}});
    ASSERT_EQ(testing::InPlaceOperations(patch), 1u);
    std::string elsewhere = Archive();
    elsewhere[12 * kBlock] ^= 1;
    WriteFile(install / "archive.pak", elsewhere);
    std::string error;
    const auto as_applied = apply::VerifyPatchFile(patch.string(), install.string(), &error);
    ASSERT_TRUE(as_applied) << error;
    EXPECT_EQ(as_applied->state, apply::FolderState::kSource);
    const auto whole = apply::VerifyPatchFile(patch.string(), install.string(), &error,
                                              apply::VerifyDepth::kWholeFiles);
    ASSERT_TRUE(whole) << error;
    EXPECT_EQ(whole->state, apply::FolderState::kNeither);
}

}  // namespace
}  // namespace lumvex
