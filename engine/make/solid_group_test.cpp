// The solid group (delta method 5) through the whole engine: patches made by the builder
// from generated trees, with the group and without it, applied by the applier to real
// folders, including installations where a member is already done or a base changed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/apply/apply.h"
#include "engine/apply/stage_solid_in_place.h"
#include "engine/delta/delta.h"
#include "engine/delta/encode.h"
#include "engine/format/patch_file.h"
#include "engine/make/make.h"
#include "testsupport/notice_list.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::NoticeList;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

constexpr uint8_t kSolid = static_cast<uint8_t>(delta::MethodId::kSolid);
constexpr uint8_t kZstdInner = static_cast<uint8_t>(delta::MethodId::kZstdPrefix);
constexpr uint8_t kSuffixArrayInner = static_cast<uint8_t>(delta::MethodId::kSuffixArray);

// Lines of words drawn from one vocabulary, like the source files of one project.
std::string SourceText(size_t size, unsigned seed) {
    static const char* const kWords[] = {
        "const",  "function", "return", "value",  "index",  "buffer", "texture",  "vector",
        "matrix", "update",   "render", "scene",  "camera", "light",  "material", "geometry",
        "export", "import",   "class",  "this",   "new",    "if",     "else",     "for",
        "let",    "=",        "{",      "}",      "(",      ")",      ";",        "position",
        "normal", "color",    "width",  "height", "length", "count"};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> line_words(3, 12);
    std::string text;
    while (text.size() < size) {
        for (int i = line_words(random); i > 0; --i) {
            text += kWords[word(random)];
            text += ' ';
        }
        text += "\n";
    }
    return text;
}

// Random lowercase text that no other file shares.
std::string FreshText(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> letter(0, 26);
    std::string text(size, ' ');
    for (char& c : text) {
        const int pick = letter(random);
        c = pick == 26 ? ' ' : static_cast<char>('a' + pick);
    }
    return text;
}

// `text` with a few of its lines replaced.
std::string Edited(std::string text, unsigned seed) {
    std::mt19937 random(seed);
    for (int edit = 0; edit < 3; ++edit) {
        const size_t at = text.find('\n', random() % text.size());
        if (at != std::string::npos && at + 1 < text.size()) {
            text.insert(at + 1, "changed line " + std::to_string(random()) + "\n");
        }
    }
    return text;
}

struct Made {
    std::map<std::string, format::Operation> content;  // the content operations, by path
    std::vector<std::string> references;               // the reference entries' paths
    uint64_t size = 0;
    uint8_t inner = 0;  // the solid group's inner method (its payload's first byte), or 0
};

Made MakeAndRead(const fs::path& old_dir, const fs::path& new_dir, const fs::path& patch,
                 bool solid) {
    make::MakeOptions options;
    options.solid = solid;
    make::MakeSummary summary;
    std::string error;
    EXPECT_TRUE(make::MakePatch(text::Utf8Of(old_dir), text::Utf8Of(new_dir), text::Utf8Of(patch),
                                options, &summary, &error))
        << error;
    const std::string file = ReadFile(patch);
    const auto parsed =
        format::ParsePatch({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &error);
    EXPECT_TRUE(parsed) << error;
    Made made;
    made.size = file.size();
    for (const format::Operation& op :
         parsed ? parsed->operations : decltype(parsed->operations){}) {
        if (format::HasTarget(op.kind)) {
            made.content[op.path] = op;
        }
        if (op.kind == format::OperationKind::kReference) {
            made.references.push_back(op.path);
        }
        if (op.method == kSolid && op.payload_size != 0) {
            made.inner = static_cast<uint8_t>(file.at(parsed->payload_start + op.payload_offset));
        }
    }
    return made;
}

apply::Outcome Apply(const fs::path& patch, const fs::path& game, NoticeList& notices) {
    return apply::ApplyPatchFile(text::Utf8Of(patch), text::Utf8Of(game), notices);
}

// Sixty small source files of one project, a few lines changed in each.
void WriteEditedProject(const fs::path& dir) {
    for (unsigned i = 0; i < 60; ++i) {
        const std::string name = "src/file" + std::to_string(i) + ".js";
        const std::string text = SourceText(2048 + (i * 9173) % (18 << 10), i);
        WriteFile(dir / "old" / name, text);
        WriteFile(dir / "new" / name, Edited(text, 1000 + i));
    }
}

TEST(SolidGroup, ManySmallEditedFilesCostLessTogetherAndApply) {
    TempDir dir;
    WriteEditedProject(dir.path());
    const Made solid = MakeAndRead(dir / "old", dir / "new", dir / "solid.lvp", true);
    const Made alone = MakeAndRead(dir / "old", dir / "new", dir / "alone.lvp", false);
    ASSERT_EQ(solid.content.size(), 60u);
    uint64_t carried = 0;
    for (const auto& [path, op] : solid.content) {
        EXPECT_EQ(op.method, kSolid) << path;
        EXPECT_EQ(op.kind, format::OperationKind::kReplaceByDelta) << path;
        carried += op.payload_size != 0 ? 1 : 0;
    }
    EXPECT_EQ(carried, 1u) << "one member carries the group's payload";
    EXPECT_EQ(solid.content.begin()->second.payload_size != 0, true) << "the first one";
    EXPECT_EQ(solid.inner, kSuffixArrayInner);
    for (const auto& [path, op] : alone.content) {
        EXPECT_NE(op.method, kSolid) << path;
    }
    EXPECT_LT(solid.size, alone.size);

    // The same trees give the same bytes.
    MakeAndRead(dir / "old", dir / "new", dir / "again.lvp", true);
    EXPECT_EQ(ReadFile(dir / "again.lvp"), ReadFile(dir / "solid.lvp"));

    for (const char* patch : {"solid.lvp", "alone.lvp"}) {
        SCOPED_TRACE(patch);
        fs::remove_all(dir / "game");
        fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
        NoticeList notices;
        EXPECT_EQ(Apply(dir / patch, dir / "game", notices), apply::Outcome::kApplied)
            << notices.notices;
        EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
    }
}

#ifndef _WIN32
// POSIX only: the process's limit on open descriptors is RLIMIT_NOFILE's, which Windows
// has no counterpart of (io's table of handles has a fixed size there).

// Lowers the process's limit on open descriptors for as long as it lives.
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t soft) {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        struct rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  private:
    struct rlimit saved_ {};
};

// Staging the group in place holds each staged file open until it is whole; a process
// that may open fewer descriptors than twice the members to do stages it by copies.
TEST(SolidGroup, AProcessAllowedFewOpenFilesStillApplies) {
    TempDir dir;
    WriteEditedProject(dir.path());
    const Made solid = MakeAndRead(dir / "old", dir / "new", dir / "solid.lvp", true);
    ASSERT_EQ(solid.inner, kSuffixArrayInner);
    fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
    NoticeList notices;
    {
        const OpenFileLimit limit(48);  // fewer than the sixty members to do
        EXPECT_EQ(Apply(dir / "solid.lvp", dir / "game", notices), apply::Outcome::kApplied)
            << notices.notices;
    }
    EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
}
#endif  // _WIN32

TEST(SolidGroup, TwoNewFilesSharingTheirContentPayForItOnce) {
    TempDir dir;
    const std::string shared = FreshText(40 << 10, 7);
    WriteFile(dir / "old/readme.txt", "version 1\n");
    WriteFile(dir / "new/readme.txt", "version 2\n");
    WriteFile(dir / "new/first.txt", "first file\n" + shared + "end of the first\n");
    WriteFile(dir / "new/second.txt", "the second file\n" + shared + "end of the second\n");
    const Made solid = MakeAndRead(dir / "old", dir / "new", dir / "solid.lvp", true);
    const Made alone = MakeAndRead(dir / "old", dir / "new", dir / "alone.lvp", false);
    ASSERT_TRUE(solid.content.contains("second.txt"));
    EXPECT_EQ(solid.content.at("first.txt").method, kSolid);
    EXPECT_EQ(solid.content.at("second.txt").method, kSolid);
    // What the shared text costs compressed once, on its own.
    const auto once =
        delta::Encode(delta::MethodId::kZstdFull, {},
                      {reinterpret_cast<const uint8_t*>(shared.data()), shared.size()}, {22});
    ASSERT_TRUE(once);
    EXPECT_LT(solid.size, once->size() + once->size() / 4 + 1024);
    EXPECT_GT(alone.size, 2 * once->size());

    fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
    NoticeList notices;
    EXPECT_EQ(Apply(dir / "solid.lvp", dir / "game", notices), apply::Outcome::kApplied)
        << notices.notices;
    EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
}

// On a group of a few KB the zstd frame at the strong level beats the suffix-array delta,
// whose six streams each cost a frame of their own.
TEST(SolidGroup, AGroupOfAFewKilobytesTakesTheZstdFrame) {
    TempDir dir;
    for (unsigned i = 0; i < 4; ++i) {
        const std::string name = "conf/part" + std::to_string(i) + ".txt";
        const std::string text = SourceText(700 + 300 * i, 50 + i);
        WriteFile(dir / "old" / name, text);
        WriteFile(dir / "new" / name, Edited(text, 60 + i));
    }
    WriteFile(dir / "new/conf/extra.txt", SourceText(900, 70));
    const Made solid = MakeAndRead(dir / "old", dir / "new", dir / "solid.lvp", true);
    const Made alone = MakeAndRead(dir / "old", dir / "new", dir / "alone.lvp", false);
    ASSERT_EQ(solid.content.size(), 5u);
    for (const auto& [path, op] : solid.content) {
        EXPECT_EQ(op.method, kSolid) << path;
    }
    EXPECT_EQ(solid.inner, kZstdInner);
    EXPECT_LT(solid.size, alone.size);

    fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
    NoticeList notices;
    EXPECT_EQ(Apply(dir / "solid.lvp", dir / "game", notices), apply::Outcome::kApplied)
        << notices.notices;
    EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
}

// Random bytes compress neither together nor alone: the group is tried first, found not
// worth it, and the files are then encoded one by one; progress still runs to its end
// without going back.
TEST(SolidGroup, FilesThatGainNothingTogetherAreEncodedOneByOne) {
    TempDir dir;
    std::mt19937 random(5);
    for (unsigned i = 0; i < 3; ++i) {
        std::string bytes(20000 + 1000 * i, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        WriteFile(dir / "new" / ("blob" + std::to_string(i) + ".bin"), bytes);
    }
    WriteFile(dir / "old/readme.txt", "version 1\n");
    make::MakeOptions options;
    std::vector<std::pair<size_t, size_t>> progress;
    options.on_progress = [&progress](size_t done, size_t total) {
        progress.emplace_back(done, total);
    };
    make::MakeSummary summary;
    std::string error;
    ASSERT_TRUE(make::MakePatch(text::Utf8Of(dir / "old"), text::Utf8Of(dir / "new"),
                                text::Utf8Of(dir / "p.lvp"), options, &summary, &error))
        << error;
    const std::string file = ReadFile(dir / "p.lvp");
    const auto parsed =
        format::ParsePatch({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &error);
    ASSERT_TRUE(parsed) << error;
    size_t content = 0;
    for (const format::Operation& op : parsed->operations) {
        if (format::HasTarget(op.kind)) {
            ++content;
            EXPECT_NE(op.method, kSolid) << op.path;
            EXPECT_NE(op.payload_size, 0u) << op.path;
        }
    }
    EXPECT_EQ(content, 3u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(size_t{4}, size_t{4}));
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i - 1].first, progress[i].first);
        EXPECT_EQ(progress[i].second, 4u);
    }

    fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
    NoticeList notices;
    EXPECT_EQ(Apply(dir / "p.lvp", dir / "game", notices), apply::Outcome::kApplied)
        << notices.notices;
    EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
}

// The project above, plus a new file and a copy of an unchanged one (a new file whose
// base is that file), all in the group.
class SolidGroupInstallation : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteEditedProject(dir.path());
        const std::string kept = SourceText(6000, 99);
        WriteFile(dir / "old/keep.txt", kept);
        WriteFile(dir / "new/keep.txt", kept);
        WriteFile(dir / "new/copy.txt", kept);
        WriteFile(dir / "new/added.txt", SourceText(5000, 98));
        made = MakeAndRead(dir / "old", dir / "new", dir / "p.lvp", true);
        ASSERT_TRUE(made.content.contains("copy.txt"));
        ASSERT_EQ(made.content.at("copy.txt").method, kSolid);
        ASSERT_EQ(made.content.at("copy.txt").base_path, "keep.txt");
        ASSERT_EQ(made.content.at("added.txt").method, kSolid);
        fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
    }

    TempDir dir;
    Made made;
};

TEST_F(SolidGroupInstallation, AMemberAlreadyDoneIsLeftAndTheOthersApply) {
    WriteFile(dir / "game/added.txt", ReadFile(dir / "new/added.txt"));
    WriteFile(dir / "game/copy.txt", ReadFile(dir / "new/copy.txt"));
    NoticeList notices;
    EXPECT_EQ(Apply(dir / "p.lvp", dir / "game", notices), apply::Outcome::kApplied)
        << notices.notices;
    EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
}

TEST_F(SolidGroupInstallation, ABaseThatChangedStopsTheApplyAndLeavesTheFolder) {
    const std::string kept = ReadFile(dir / "old/keep.txt");
    std::string flipped = kept;
    flipped[100] ^= 1;
    const struct {
        std::string name;
        bool copy_done;  // copy.txt already in place, so only staging reads keep.txt
        std::optional<std::string> keep_content;  // none: removed
        std::string notice;
    } cases[] = {
        {"a needed member's base, cut short", false, kept.substr(0, 1000),
         "copy.txt: cannot be made: the file it is made from, keep.txt, has been changed\n"},
        {"a needed member's base, changed in place", false, flipped,
         "copy.txt: cannot be made: the file it is made from, keep.txt, has been changed\n"},
        {"the base of a member already done, cut short", true, kept.substr(0, 1000),
         "keep.txt: changed while the patch was being applied\n"},
        {"the base of a member already done, gone", true, std::nullopt,
         "keep.txt: cannot be read (No such file or directory)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "game");
        fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
        if (c.copy_done) {
            WriteFile(dir / "game/copy.txt", kept);
        }
        if (c.keep_content) {
            WriteFile(dir / "game/keep.txt", *c.keep_content);
        } else {
            fs::remove(dir / "game/keep.txt");
        }
        const auto before = SnapshotTree(dir / "game");
        NoticeList notices;
        EXPECT_EQ(Apply(dir / "p.lvp", dir / "game", notices),
                  apply::Outcome::kInstallationMismatch);
        EXPECT_EQ(notices.notices, c.notice);
        EXPECT_EQ(SnapshotTree(dir / "game"), before);
    }
}

// Old files the patch leaves as they are, of random bytes (no method compresses them), and
// one new file made of pieces of three of them in a new order, under a name none of them
// has: the group takes those three as reference entries, found by content, and copies the
// pieces from them. The new file is the group's only member.
class ReferenceEntries : public ::testing::Test {
  protected:
    static constexpr size_t kFileSize = 48 << 10;
    static constexpr size_t kPiece = 6 << 10;

    void SetUp() override {
        const char* const names[] = {"src/alpha.bin", "src/beta.bin", "src/delta.bin",
                                     "src/gamma.bin", "unrelated.bin"};
        for (unsigned i = 0; i < std::size(names); ++i) {
            const std::string content = testing::RandomBytes(kFileSize, 300 + i);
            WriteFile(dir / "old" / names[i], content);
            WriteFile(dir / "new" / names[i], content);
            old_files[names[i]] = content;
        }
        // Pieces of alpha, delta and gamma, never of beta or unrelated.
        const struct {
            const char* from;
            size_t at;
        } pieces[] = {{"src/gamma.bin", 5}, {"src/alpha.bin", 1}, {"src/delta.bin", 7},
                      {"src/alpha.bin", 6}, {"src/gamma.bin", 0}, {"src/delta.bin", 2},
                      {"src/alpha.bin", 3}, {"src/gamma.bin", 4}, {"src/delta.bin", 4}};
        for (const auto& piece : pieces) {
            assembled += old_files.at(piece.from).substr(piece.at * kPiece, kPiece);
        }
        WriteFile(dir / "new/assembled.dat", assembled);
        solid = MakeAndRead(dir / "old", dir / "new", dir / "solid.lvp", true);
        fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
    }

    apply::Outcome ApplyTo(const fs::path& game, NoticeList& notices) {
        return Apply(dir / "solid.lvp", game, notices);
    }

    TempDir dir;
    std::map<std::string, std::string> old_files;
    std::string assembled;
    Made solid;
};

TEST_F(ReferenceEntries, ANewFileBuiltFromPiecesOfSeveralOldFilesCostsLittle) {
    ASSERT_EQ(solid.content.size(), 1u);
    EXPECT_EQ(solid.content.at("assembled.dat").method, kSolid);
    EXPECT_EQ(solid.references,
              (std::vector<std::string>{"src/alpha.bin", "src/delta.bin", "src/gamma.bin"}));
    EXPECT_LT(solid.size, assembled.size() / 20);
    // Without the group the new file has no base and is stored whole.
    const Made alone = MakeAndRead(dir / "old", dir / "new", dir / "alone.lvp", false);
    EXPECT_TRUE(alone.references.empty());
    EXPECT_GT(alone.size, assembled.size());

    MakeAndRead(dir / "old", dir / "new", dir / "again.lvp", true);
    EXPECT_EQ(ReadFile(dir / "again.lvp"), ReadFile(dir / "solid.lvp"));

    NoticeList notices;
    EXPECT_EQ(ApplyTo(dir / "game", notices), apply::Outcome::kApplied) << notices.notices;
    EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
}

TEST_F(ReferenceEntries, AReferenceFileMissingOrChangedIsRefusedAndTheFolderLeft) {
    std::string flipped = old_files.at("src/delta.bin");
    flipped[kFileSize / 2] ^= 1;
    const struct {
        std::string name;
        std::optional<std::string> content;  // none: removed
        std::string notice;
    } cases[] = {
        {"removed", std::nullopt,
         "src/delta.bin: is missing, and the patch makes new files from it as it was\n"},
        {"changed in place", flipped,
         "src/delta.bin: has been changed, and the patch makes new files from it as it was\n"},
        {"cut short", flipped.substr(0, 1000),
         "src/delta.bin: has been changed, and the patch makes new files from it as it was\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "game");
        fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
        if (c.content) {
            WriteFile(dir / "game/src/delta.bin", *c.content);
        } else {
            fs::remove(dir / "game/src/delta.bin");
        }
        const auto before = SnapshotTree(dir / "game");
        NoticeList notices;
        EXPECT_EQ(ApplyTo(dir / "game", notices), apply::Outcome::kInstallationMismatch);
        EXPECT_EQ(notices.notices, c.notice);
        EXPECT_EQ(SnapshotTree(dir / "game"), before);
        std::string error;
        const auto report = apply::VerifyPatchFile(text::Utf8Of(dir / "solid.lvp"),
                                                   text::Utf8Of(dir / "game"), &error);
        ASSERT_TRUE(report) << error;
        EXPECT_EQ(report->state, apply::FolderState::kNeither);
        EXPECT_EQ(report->differences.size(), 1u);
    }
}

// A reference entry is never work: the old tree is in the source state, not partly
// patched, and once the new file is in place the folder is in the target state, whatever
// became of the reference files since, which nothing needs any more.
TEST_F(ReferenceEntries, AnAppliedFolderIsRecognisedAsApplied) {
    std::string error;
    auto report =
        apply::VerifyPatchFile(text::Utf8Of(dir / "solid.lvp"), text::Utf8Of(dir / "game"), &error);
    ASSERT_TRUE(report) << error;
    EXPECT_EQ(report->state, apply::FolderState::kSource);

    NoticeList notices;
    ASSERT_EQ(ApplyTo(dir / "game", notices), apply::Outcome::kApplied) << notices.notices;
    fs::remove(dir / "game/src/alpha.bin");
    WriteFile(dir / "game/src/gamma.bin", "edited since");
    const auto applied = SnapshotTree(dir / "game");
    report =
        apply::VerifyPatchFile(text::Utf8Of(dir / "solid.lvp"), text::Utf8Of(dir / "game"), &error);
    ASSERT_TRUE(report) << error;
    EXPECT_EQ(report->state, apply::FolderState::kTarget);
    EXPECT_EQ(ApplyTo(dir / "game", notices), apply::Outcome::kApplied) << notices.notices;
    EXPECT_EQ(notices.notices, "");
    EXPECT_EQ(SnapshotTree(dir / "game"), applied);
}

// More files than staging in place maps at once (a base and a staged file each): the
// group is staged by copies instead, with the same result, a member already done or not.
TEST(SolidGroup, AGroupOfMoreFilesThanAreMappedAtOnceApplies) {
    TempDir dir;
    const unsigned files = apply::kMostFilesInPlace / 2 + 10;
    for (unsigned i = 0; i < files; ++i) {
        const std::string name = "lib/part" + std::to_string(i) + ".js";
        const std::string text = SourceText(3000 + (i * 7919) % 9000, 300 + i);
        WriteFile(dir / "old" / name, text);
        WriteFile(dir / "new" / name, Edited(text, 2000 + i));
    }
    WriteFile(dir / "new/lib/added.js", SourceText(5000, 97));
    const Made solid = MakeAndRead(dir / "old", dir / "new", dir / "solid.lvp", true);
    ASSERT_EQ(solid.inner, kSuffixArrayInner);
    ASSERT_EQ(solid.content.size(), files + 1);
    for (const auto& [path, op] : solid.content) {
        ASSERT_EQ(op.method, kSolid) << path;
    }
    for (const bool one_done : {false, true}) {
        SCOPED_TRACE(one_done ? "one member already done" : "every member to do");
        fs::remove_all(dir / "game");
        fs::copy(dir / "old", dir / "game", fs::copy_options::recursive);
        if (one_done) {
            WriteFile(dir / "game/lib/added.js", ReadFile(dir / "new/lib/added.js"));
        }
        NoticeList notices;
        EXPECT_EQ(Apply(dir / "solid.lvp", dir / "game", notices), apply::Outcome::kApplied)
            << notices.notices;
        EXPECT_EQ(SnapshotTree(dir / "game"), SnapshotTree(dir / "new"));
    }
}

}  // namespace
}  // namespace lumvex
