// The commit journal's bytes, and recovery from journals and leftovers planted in a
// real folder.
#include "engine/apply/journal.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/apply/apply.h"
#include "io/io.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex::apply {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

// Checks the journal at two levels: encoding and decoding in memory, then recovery run on a
// temporary folder laid out as an interrupted commit would leave it. Both start from this one
// sample, which the cases alter by position: step 0 backs up a file, 1 removes a folder, 2 makes
// one, 3 installs a file. A recovery test plants files first and the journal after them, calls
// RecoverFolder, then compares the whole tree, so a stray leftover fails it as surely as a lost
// file.
Journal SampleJournal() {
    return {JournalState::kPrepared,
            ".lumvex-staging-ab12cd",
            {{StepKind::kBackupFile, "data/a.pak", "o3", 0},
             {StepKind::kRemoveFolder, "old/empty", "", 0750},
             {StepKind::kMakeFolder, "new", "", 0755},
             {StepKind::kInstallFile, "new/b.pak", "n7", 0}}};
}

// The sample encodes to 145 bytes: 129 of content and a 16-byte hash over them. A flipped bit in
// either part makes the two disagree. A prefix shorter than 24 bytes (magic plus hash) is refused
// by its size alone; a longer one has its own last 16 bytes taken for the hash, which then do not
// match.
TEST(JournalTest, RoundTripsAndRefusesEveryDamagedOrTruncatedCopy) {
    const std::vector<uint8_t> bytes = EncodeJournal(SampleJournal());
    ASSERT_EQ(DecodeJournal(bytes), SampleJournal());
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::vector<uint8_t> damaged = bytes;
        damaged[i] ^= 0x20;
        EXPECT_FALSE(DecodeJournal(damaged)) << "byte " << i;
        EXPECT_FALSE(DecodeJournal(std::span(bytes).first(i))) << "first " << i << " bytes";
    }
}

// Journals with a correct checksum whose content could lead outside the folder or
// into something that is not the engine's own.
TEST(JournalTest, RefusesNamesThatCouldLeaveTheFolder) {
    struct Case {
        const char* what;
        void (*spoil)(Journal&);
    };
    // Each case spoils one field, so a refusal can be laid to that field alone. For instance,
    // 040755 is above the 07777 limit on modes, and state 4 is one past kUndone.
    const Case cases[] = {
        {"path climbs out", [](Journal& j) { j.steps[0].path = "../outside"; }},
        {"absolute path", [](Journal& j) { j.steps[0].path = "/etc/passwd"; }},
        {"path is the journal", [](Journal& j) { j.steps[0].path = ".lumvex-journal"; }},
        {"staged name with a folder", [](Journal& j) { j.steps[0].staged = "../o3"; }},
        {"staged name of another kind", [](Journal& j) { j.steps[3].staged = "x7"; }},
        {"folder step with a staged name", [](Journal& j) { j.steps[1].staged = "o1"; }},
        {"staging folder elsewhere", [](Journal& j) { j.staging_name = "data"; }},
        {"staging folder deeper", [](Journal& j) { j.staging_name = ".lumvex-staging-a/b"; }},
        {"unknown step kind", [](Journal& j) { j.steps[0].kind = static_cast<StepKind>(9); }},
        {"mode with a file type", [](Journal& j) { j.steps[1].mode = 040755; }},
        {"unknown state", [](Journal& j) { j.state = static_cast<JournalState>(4); }},
    };
    for (const Case& c : cases) {
        Journal journal = SampleJournal();
        c.spoil(journal);
        // EncodeJournal checks nothing and hashes whatever it is given, so the spoiled journal
        // passes the checksum and must be refused by the checks on its fields.
        EXPECT_FALSE(DecodeJournal(EncodeJournal(journal))) << c.what;
    }
}

class RecoveryTest : public ::testing::Test {
  protected:
    // An ASSERT here ends only Plant, not the test that called it. The local `error` hides the
    // fixture's, which is kept for Recover.
    void Plant(const Journal& journal) {
        auto root = io::Root::Open(install.string());
        ASSERT_TRUE(root);
        std::string error;
        ASSERT_TRUE(WriteJournal(*root, journal, &error)) << error;
    }

    Recovery Recover() {
        // Cleared so that a failure message shows only what this call reported, also when a test
        // recovers twice.
        error.clear();
        return RecoverFolder(install.string(), &error);
    }

    TempDir dir;
    fs::path install = dir / "install";
    std::string error;
};

TEST_F(RecoveryTest, UndoesAPreparedJournalFromWhatTheFolderShows) {
    // The state a kill leaves after the original of a.pak went aside, the folder "new"
    // was made and b.pak moved into it: everything but the folder removal is done.
    const std::string staging = ".lumvex-staging-ab12cd";
    WriteFile(install / staging / "o3", "old a");
    WriteFile(install / "new/b.pak", "new b");
    // Step 1 is still undone although steps 2 and 3 are done, so recovery cannot take the finished
    // steps to be an unbroken run from the first.
    fs::create_directories(install / "old/empty");
    fs::create_directories(install / "data");
    Plant(SampleJournal());
    EXPECT_EQ(Recover(), Recovery::kUndone) << error;
    EXPECT_EQ(SnapshotTree(install), (std::map<std::string, std::string>{
                                         {"data/", ""},
                                         {"data/a.pak", "old a"},
                                         {"old/", ""},
                                         {"old/empty/", ""},
                                     }));
}

TEST_F(RecoveryTest, KeepsTheNewTreeOfACommittedJournal) {
    Journal journal = SampleJournal();
    journal.state = JournalState::kCommitted;
    WriteFile(install / journal.staging_name / "o3", "old a");
    WriteFile(install / "new/b.pak", "new b");
    Plant(journal);
    // The old a.pak must go with the staging folder: putting it back would mix the two versions.
    EXPECT_EQ(Recover(), Recovery::kCompleted) << error;
    EXPECT_EQ(SnapshotTree(install),
              (std::map<std::string, std::string>{{"new/", ""}, {"new/b.pak", "new b"}}));
}

// Once the journal says undone, the staging folder holds only new files, some of them
// perhaps already removed: nothing is read off it any more, and the tree is left alone.
TEST_F(RecoveryTest, AnUndoneJournalOnlyLeavesItsLeftoversToRemove) {
    Journal journal = SampleJournal();
    journal.state = JournalState::kUndone;
    WriteFile(install / "data/a.pak", "old a");
    fs::create_directories(install / "old/empty");
    WriteFile(install / journal.staging_name / "n9", "new c");  // n7 already removed
    Plant(journal);
    const auto tree = SnapshotTree(install);
    EXPECT_EQ(Recover(), Recovery::kUndone) << error;
    auto expected = tree;
    // Keys are paths relative to the folder, so this prefix drops the journal, the staging folder
    // and the n9 inside it.
    std::erase_if(expected, [](const auto& item) { return item.first.starts_with(".lumvex"); });
    EXPECT_EQ(SnapshotTree(install), expected);
}

TEST_F(RecoveryTest, RemovesLeftoversOfAnApplyThatChangedNothing) {
    WriteFile(install / "game.exe", "game");
    WriteFile(install / ".lumvex-journal.tmp", "half a jour");
    WriteFile(install / ".lumvex-staging-zz9zz9/n0", "staged");
    EXPECT_EQ(Recover(), Recovery::kCleanedUp) << error;
    EXPECT_EQ(SnapshotTree(install), (std::map<std::string, std::string>{{"game.exe", "game"}}));
    // The second call finds no work, which shows that the first left nothing behind.
    EXPECT_EQ(Recover(), Recovery::kNothingToDo) << error;
}

TEST_F(RecoveryTest, ADamagedJournalStopsEverythingAndTouchesNothing) {
    WriteFile(install / ".lumvex-staging-ab12cd/o3", "the only copy of a");
    Plant(SampleJournal());
    std::string bytes = ReadFile(install / ".lumvex-journal");
    // Byte 20 lies in the staging folder's name, which starts at byte 16, after the 12-byte header
    // and the 4-byte length. The hash is compared before any field is read, so the journal counts
    // as damaged.
    bytes[20] ^= 1;
    WriteFile(install / ".lumvex-journal", bytes);
    const auto before = SnapshotTree(install);
    EXPECT_EQ(Recover(), Recovery::kFailed);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_EQ(SnapshotTree(install), before);
}

TEST_F(RecoveryTest, RefusesWhileAnotherProcessHoldsTheFolder) {
    fs::create_directories(install);
    io::UniqueFd holder = io::Open(text::Utf8Of(install), io::kOpenRead | io::kOpenFolder);
    ASSERT_TRUE(holder.valid());
    // Taken through a handle of its own, the lock shuts out recovery even within this one process;
    // closing the handle releases it.
    ASSERT_EQ(io::TryLockExclusive(holder.get()), 0);
    EXPECT_EQ(Recover(), Recovery::kBusy);
    holder.Reset();
    EXPECT_EQ(Recover(), Recovery::kNothingToDo) << error;
}

}  // namespace
}  // namespace lumvex::apply
