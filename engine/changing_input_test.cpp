// Another program changes the installation or the patch file while a patch is being
// applied: after inspection has checked the files, before the commit moves anything.
// The apply must refuse, never discard what the other program left, never die of a
// signal, and leave the folder exactly as the other program made it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/lumvex_engine.h"
#include "engine/make/make.h"
#include "io/io.h"
#include "testsupport/command_line.h"
#include "testsupport/engine_notices.h"
#include "testsupport/made_patch.h"
#include "testsupport/program.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::RandomBytes;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

// What the other program does, once, when the engine reserves room for its first staged
// file: every file has been inspected then, and the delta's base and the patch file are
// already mapped.
std::function<void()> g_change;
std::map<std::string, std::string> g_tree_after_change;
fs::path g_install;

std::map<std::string, std::string> TreeWithoutEngineNames(const fs::path& root) {
    auto tree = SnapshotTree(root);
    std::erase_if(tree, [](const auto& item) { return item.first.starts_with(".lumvex-"); });
    return tree;
}

int ChangeOnFirstAllocation(const testing::SeamCallArgs& args) {
    if (args.call == testing::seam::kTruncate && g_change) {
        std::exchange(g_change, nullptr)();
        g_tree_after_change = TreeWithoutEngineNames(g_install);
    }
    return testing::kRunRealCall;
}

using testing::g_engine_notices;
using testing::RecordEngineNotices;

// Replaces `path` the way an editor or an installer does: a new file renamed over it.
void ReplaceFile(const fs::path& path, const std::string& content) {
    WriteFile(path.string() + ".new", content);
    fs::rename(path.string() + ".new", path);
}

// Changes bytes in place, keeping the size.
void OverwriteInPlace(const fs::path& path) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);
    file.write("changed", 7);
    file.close();
    ASSERT_FALSE(file.fail()) << path;
}

#ifndef _WIN32
void Truncate(const fs::path& path) {
    fs::resize_file(path, 0);
}
#endif

class ChangingInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // "big" changes by a delta against itself; "gone" is deleted; "extra" is new.
        const std::string big = RandomBytes(3 << 20, 1);
        std::string big_edited = big;
        big_edited.replace(1 << 20, 4096, RandomBytes(4096, 2));
        WriteFile(dir / "old/big.pak", big);
        WriteFile(dir / "old/gone.txt", "delete me");
        WriteFile(dir / "old/keep.txt", "keep");
        WriteFile(dir / "new/big.pak", big_edited);
        WriteFile(dir / "new/extra.txt", "new file");
        WriteFile(dir / "new/keep.txt", "keep");
        ASSERT_TRUE(testing::MakeTestPatch(dir / "old", dir / "new", patch));
        fs::copy(dir / "old", install, fs::copy_options::recursive);
        g_install = install;
        g_engine_notices.clear();
        seam.emplace(ChangeOnFirstAllocation);
    }
    void TearDown() override {
        seam.reset();
        g_change = nullptr;
    }

    int32_t Apply() {
        return LumvexApplyPatch(testing::ApplyCommandLine(patch, install).c_str(),
                                RecordEngineNotices, 1);
    }

    TempDir dir;
    fs::path install = dir / "install";
    fs::path patch = dir / "p.lvp";
    std::optional<testing::SeamWrapper> seam;
};

TEST_F(ChangingInputTest, AChangeAfterInspectionIsRefusedAndKeptAsTheOtherProgramLeftIt) {
    const struct {
        const char* name;
        std::function<void(const fs::path& install, const fs::path& patch)> change;
        int32_t result;
        uint32_t notice;
        const char* names;  // the notice names this file
    } cases[] = {
        {"an original replaced by another file",
         [](const fs::path& i, const fs::path&) { ReplaceFile(i / "big.pak", "theirs"); },
         LUMVEX_RESULT_MISMATCH, LUMVEX_ID_NOTICE_INSTALLATION, "big.pak"},
        {"an original written in place, same size",
         [](const fs::path& i, const fs::path&) { OverwriteInPlace(i / "big.pak"); },
         LUMVEX_RESULT_MISMATCH, LUMVEX_ID_NOTICE_INSTALLATION, "big.pak"},
        {"a file to delete replaced",
         [](const fs::path& i, const fs::path&) { ReplaceFile(i / "gone.txt", "still wanted"); },
         LUMVEX_RESULT_MISMATCH, LUMVEX_ID_NOTICE_INSTALLATION, "gone.txt"},
        {"a file to delete removed",
         [](const fs::path& i, const fs::path&) { fs::remove(i / "gone.txt"); },
         LUMVEX_RESULT_MISMATCH, LUMVEX_ID_NOTICE_INSTALLATION, "gone.txt"},
#ifndef _WIN32
        // Windows refuses to cut short a file while it is mapped (ERROR_USER_MAPPED_FILE):
        // these two changes cannot happen there.
        {"the delta's base truncated under its mapping",
         [](const fs::path& i, const fs::path&) { Truncate(i / "big.pak"); },
         LUMVEX_RESULT_MISMATCH, LUMVEX_ID_NOTICE_INSTALLATION, "big.pak"},
        {"the patch file truncated under its mapping",
         [](const fs::path&, const fs::path& p) { Truncate(p); }, LUMVEX_RESULT_BAD_PATCH_FILE,
         LUMVEX_ID_NOTICE_PATCH_FILE, "p.lvp"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        SetUp();
        g_change = [&] { c.change(install, patch); };
        EXPECT_EQ(Apply(), c.result);
        EXPECT_FALSE(g_change) << "the change was never made";
        ASSERT_EQ(g_engine_notices.size(), 1u);
        EXPECT_EQ(g_engine_notices[0].id, c.notice) << g_engine_notices[0].text;
        EXPECT_NE(g_engine_notices[0].text.find(c.names), std::string::npos)
            << g_engine_notices[0].text;
        // Exactly what the other program left: nothing discarded, nothing half-patched,
        // nothing of the engine's.
        EXPECT_EQ(SnapshotTree(install), g_tree_after_change);
    }
}

// A member's old and new contents, by its number.
using MemberContents = std::function<std::pair<std::string, std::string>(int)>;

// Small text files edited near their ends, which the group takes as one zstd frame.
std::pair<std::string, std::string> EditedText(int i) {
    const std::string text = testing::NumberedLines(300, "entry" + std::to_string(i));
    return {text, text.substr(0, text.size() - 200) + "edited tail\n"};
}

// Made-up programs of about `size` bytes with code inserted (their addresses move), which
// the group takes as one suffix-array delta.
MemberContents RelinkedPrograms(size_t size) {
    return [size](int i) {
        const testing::Program program = testing::MakeProgram(size, static_cast<uint32_t>(i + 1));
        return std::pair{program.bytes, testing::Relinked(program, program.bytes.size() / 2, 0,
                                                          "inserted code " + std::to_string(i))};
    };
}

// Writes a0.txt to a7.txt from `member` into dir/old and dir/new and makes dir/p.lvp of
// them with the solid group, which must be taken (the patch differs from the one made
// without it) with `inner` as its inner method.
void MakeGroupPatch(const fs::path& dir, const MemberContents& member, delta::MethodId inner) {
    for (int i = 0; i < 8; ++i) {
        const std::string name = "a" + std::to_string(i) + ".txt";
        const auto [old_content, new_content] = member(i);
        WriteFile(dir / "old" / name, old_content);
        WriteFile(dir / "new" / name, new_content);
    }
    const fs::path patch = dir / "p.lvp";
    for (const bool solid : {false, true}) {
        make::MakeOptions options;
        options.level = 3;
        options.solid = solid;
        make::MakeSummary summary;
        std::string error;
        ASSERT_TRUE(make::MakePatch(text::Utf8Of(dir / "old"), text::Utf8Of(dir / "new"),
                                    text::Utf8Of(patch), options, &summary, &error))
            << error;
        if (!solid) {
            fs::rename(patch, dir / "alone.lvp");
        }
    }
    ASSERT_NE(ReadFile(patch), ReadFile(dir / "alone.lvp"));
    ASSERT_EQ(testing::SolidInnerMethod(patch), static_cast<uint8_t>(inner));
}

// The solid group reads every member's base again while it is staged, from a copy of
// its own (a zstd group) or where it lies (a suffix-array group): a base another program
// changes after inspection stops it the same way.
TEST(ChangingInputSolidTest, ABaseOfTheSolidGroupChangedAfterInspectionIsRefused) {
    const struct {
        const char* name;
        delta::MethodId inner;
        MemberContents member;
    } kinds[] = {
        {"zstd group", delta::MethodId::kZstdPrefix, EditedText},
        {"suffix-array group", delta::MethodId::kSuffixArray, RelinkedPrograms(16 << 10)},
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& install)> change;
        std::string notice;
    } cases[] = {
        {"a base replaced by another file",
         [](const fs::path& i) { ReplaceFile(i / "a0.txt", "theirs"); },
         "a0.txt: changed while the patch was being applied"},
        {"a base written in place, same size",
         [](const fs::path& i) { OverwriteInPlace(i / "a0.txt"); },
         "a0.txt: the new content does not come out as the patch expects (a0.txt changed while "
         "it was read)"},
        {"a base removed", [](const fs::path& i) { fs::remove(i / "a0.txt"); },
         "a0.txt: cannot be read (No such file or directory)"},
    };
    for (const auto& kind : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            TempDir dir;
            const fs::path install = dir / "install";
            ASSERT_NO_FATAL_FAILURE(MakeGroupPatch(dir.path(), kind.member, kind.inner));
            fs::copy(dir / "old", install, fs::copy_options::recursive);
            g_install = install;
            g_engine_notices.clear();
            testing::SeamWrapper seam(ChangeOnFirstAllocation);
            g_change = [&] { c.change(install); };
            EXPECT_EQ(LumvexApplyPatch(testing::ApplyCommandLine(dir / "p.lvp", install).c_str(),
                                       RecordEngineNotices, 1),
                      LUMVEX_RESULT_MISMATCH);
            EXPECT_FALSE(g_change) << "the change was never made";
            ASSERT_EQ(g_engine_notices.size(), 1u);
            EXPECT_EQ(g_engine_notices[0].id, LUMVEX_ID_NOTICE_INSTALLATION);
            EXPECT_EQ(g_engine_notices[0].text, c.notice);
            EXPECT_EQ(SnapshotTree(install), g_tree_after_change);
            g_change = nullptr;
        }
    }
}

// A reference entry's file is read again while the solid group is staged, like a base:
// another program that changes or removes it after inspection stops the apply the same
// way. The new file is made of pieces of two unchanged old files of random bytes, which
// the group takes as reference entries; src/a.bin is the first of its reference.
TEST(ChangingInputSolidTest, AReferenceFileChangedAfterInspectionIsRefused) {
    const struct {
        const char* name;
        std::function<void(const fs::path& install)> change;
        std::string notice;
    } cases[] = {
        {"a reference file replaced by another file",
         [](const fs::path& i) { ReplaceFile(i / "src/a.bin", "theirs"); },
         "src/a.bin: changed while the patch was being applied"},
        {"a reference file written in place, same size",
         [](const fs::path& i) { OverwriteInPlace(i / "src/a.bin"); },
         "assembled.dat: the new content does not come out as the patch expects (src/a.bin "
         "changed while it was read)"},
        {"a reference file removed", [](const fs::path& i) { fs::remove(i / "src/a.bin"); },
         "src/a.bin: cannot be read (No such file or directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path install = dir / "install";
        const fs::path patch = dir / "p.lvp";
        const std::string a = RandomBytes(32 << 10, 11);
        const std::string b = RandomBytes(32 << 10, 12);
        for (const char* tree : {"old", "new"}) {
            WriteFile(dir / tree / "src/a.bin", a);
            WriteFile(dir / tree / "src/b.bin", b);
        }
        WriteFile(dir / "new/assembled.dat",
                  b.substr(20000, 8000) + a.substr(0, 12000) + b.substr(0, 9000));
        // The group is taken: the patch is far smaller than the one made without it.
        for (const bool solid : {false, true}) {
            make::MakeOptions options;
            options.level = 3;
            options.solid = solid;
            make::MakeSummary summary;
            std::string error;
            ASSERT_TRUE(make::MakePatch(text::Utf8Of(dir / "old"), text::Utf8Of(dir / "new"),
                                        text::Utf8Of(patch), options, &summary, &error))
                << error;
            if (!solid) {
                fs::rename(patch, dir / "alone.lvp");
            }
        }
        ASSERT_LT(fs::file_size(patch) * 10, fs::file_size(dir / "alone.lvp"));
        fs::copy(dir / "old", install, fs::copy_options::recursive);
        g_install = install;
        g_engine_notices.clear();
        testing::SeamWrapper seam(ChangeOnFirstAllocation);
        g_change = [&] { c.change(install); };
        EXPECT_EQ(LumvexApplyPatch(testing::ApplyCommandLine(patch, install).c_str(),
                                   RecordEngineNotices, 1),
                  LUMVEX_RESULT_MISMATCH);
        EXPECT_FALSE(g_change) << "the change was never made";
        ASSERT_EQ(g_engine_notices.size(), 1u);
        EXPECT_EQ(g_engine_notices[0].id, LUMVEX_ID_NOTICE_INSTALLATION);
        EXPECT_EQ(g_engine_notices[0].text, c.notice);
        EXPECT_EQ(SnapshotTree(install), g_tree_after_change);
        g_change = nullptr;
    }
}

#ifndef _WIN32
// Not on Windows, which refuses to cut short a file while it is mapped.

// Set once staging reserves room for its first file; the change then waits for a step.
bool g_staging_started = false;

int NoteFirstAllocation(const testing::SeamCallArgs& args) {
    g_staging_started = g_staging_started || args.call == testing::seam::kTruncate;
    return testing::kRunRealCall;
}

// Records the notices and makes the change at the first step once staging has started.
void* ChangeAtAStepOfStaging(uint32_t id, void* param) {
    if (id == LUMVEX_ID_STEP && g_staging_started && g_change) {
        std::exchange(g_change, nullptr)();
        g_tree_after_change = TreeWithoutEngineNames(g_install);
    }
    return RecordEngineNotices(id, param);
}

// A suffix-array group reads its bases where they lie while it is decoded: the last base,
// cut short after the decoder has reported its first mebibyte and before it reaches that
// base, fails under its mapping, which stops the apply as a base that changed.
TEST(ChangingInputSolidTest, ABaseCutShortWhileTheGroupIsDecodedInPlaceIsRefused) {
    TempDir dir;
    const fs::path install = dir / "install";
    // Eight members of 256 KiB: the decoder ticks at 1 MiB, inside the fifth.
    ASSERT_NO_FATAL_FAILURE(
        MakeGroupPatch(dir.path(), RelinkedPrograms(256 << 10), delta::MethodId::kSuffixArray));
    fs::copy(dir / "old", install, fs::copy_options::recursive);
    g_install = install;
    g_engine_notices.clear();
    g_staging_started = false;
    testing::SeamWrapper seam(NoteFirstAllocation);
    g_change = [&] { Truncate(install / "a7.txt"); };
    EXPECT_EQ(LumvexApplyPatch(testing::ApplyCommandLine(dir / "p.lvp", install).c_str(),
                               ChangeAtAStepOfStaging, 1),
              LUMVEX_RESULT_MISMATCH);
    EXPECT_FALSE(g_change) << "the change was never made";
    ASSERT_EQ(g_engine_notices.size(), 1u);
    EXPECT_EQ(g_engine_notices[0].id, LUMVEX_ID_NOTICE_INSTALLATION);
    EXPECT_EQ(g_engine_notices[0].text, "a7.txt: changed while the patch was being applied");
    EXPECT_EQ(SnapshotTree(install), g_tree_after_change);
    g_change = nullptr;
}
#endif  // _WIN32

}  // namespace
}  // namespace lumvex
