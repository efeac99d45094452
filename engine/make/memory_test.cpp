// Making a patch within a memory budget, with payloads spilled to disk: through the whole
// engine, from real trees to a patch the applier rebuilds the new tree from.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/apply/apply.h"
#include "engine/delta/delta.h"
#include "engine/format/patch_file.h"
#include "engine/make/make.h"
#include "testsupport/notice_list.h"
#include "testsupport/program.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using delta::MethodId;
using testing::MakeProgram;
using testing::NoticeList;
using testing::Program;
using testing::RandomBytes;
using testing::ReadFile;
using testing::Relinked;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The operations of the patch at `path` that carry content, by path.
std::map<std::string, format::Operation> ContentOperations(const fs::path& path) {
    const std::string file = ReadFile(path);
    std::string problem;
    const auto patch =
        format::ParsePatch({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, &problem);
    EXPECT_TRUE(patch) << problem;
    std::map<std::string, format::Operation> result;
    for (const format::Operation& op : patch ? patch->operations : decltype(patch->operations){}) {
        if (format::HasTarget(op.kind)) {
            result[op.path] = op;
        }
    }
    return result;
}

// Two trees around a relinked program of 24 MiB (every address past the change moves,
// which the suffix-array delta follows and zstd does not), and small files beside it.
class MemoryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        program_ = new Program(MakeProgram(24 << 20, 7));
        relinked_ = new std::string(Relinked(*program_, 9 << 20, 4096, RandomBytes(20000, 8)));
    }
    static void TearDownTestSuite() {
        delete program_;
        delete relinked_;
    }

    void SetUp() override {
        WriteFile(dir / "old/app.bin", program_->bytes);
        WriteFile(dir / "new/app.bin", *relinked_);
        const std::string text = RandomBytes(3 << 20, 9);
        WriteFile(dir / "old/data/a.dat", text);
        WriteFile(dir / "new/data/a.dat",
                  text.substr(0, 1 << 20) + "changed" + text.substr(2 << 20));
        WriteFile(dir / "new/data/added.dat", RandomBytes(2 << 20, 10));
        WriteFile(dir / "old/readme.txt", "version 1");
        WriteFile(dir / "new/readme.txt", "version 2");
    }

    bool Make(const make::MakeOptions& options, const fs::path& patch) {
        make::MakeSummary summary;
        std::string error;
        const bool ok = make::MakePatch(text::Utf8Of(dir / "old"), text::Utf8Of(dir / "new"),
                                        text::Utf8Of(patch), options, &summary, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    // Applies `patch` to a copy of the old tree and compares it with the new one.
    void ExpectAppliesToTheNewTree(const fs::path& patch) {
        const fs::path game = dir / ("game-" + patch.stem().string());
        fs::copy(dir / "old", game, fs::copy_options::recursive);
        NoticeList observer;
        EXPECT_EQ(apply::ApplyPatchFile(text::Utf8Of(patch), text::Utf8Of(game), observer),
                  apply::Outcome::kApplied)
            << observer.notices;
        EXPECT_EQ(SnapshotTree(game), SnapshotTree(dir / "new"));
    }

    static make::MakeOptions Options(uint64_t memory) {
        make::MakeOptions options;
        options.memory = memory;
        options.threads = 2;
        // Each file alone: as one solid group they would all take method 5.
        options.solid = false;
        return options;
    }

    static Program* program_;
    static std::string* relinked_;
    TempDir dir;
};

Program* MemoryTest::program_ = nullptr;
std::string* MemoryTest::relinked_ = nullptr;

// With room for it, the suffix array takes the program whole. With a budget too small for
// that, the program is cut into segments the suffix array takes one at a time, which still
// follow the moved addresses: the payload stays a small part of the file.
TEST_F(MemoryTest, AFileTooLargeForTheBudgetIsCutIntoSegmentsThatFit) {
    ASSERT_TRUE(Make(Options(uint64_t{8} << 30), dir / "roomy.lvp"));
    const auto roomy = ContentOperations(dir / "roomy.lvp");
    ASSERT_TRUE(roomy.contains("app.bin"));
    EXPECT_EQ(roomy.at("app.bin").method, static_cast<uint8_t>(MethodId::kSuffixArray));

    ASSERT_TRUE(Make(Options(256 * kMiB), dir / "tight.lvp"));
    const auto tight = ContentOperations(dir / "tight.lvp");
    ASSERT_TRUE(tight.contains("app.bin"));
    EXPECT_EQ(tight.at("app.bin").kind, format::OperationKind::kReplaceByDelta);
    EXPECT_EQ(tight.at("app.bin").method, static_cast<uint8_t>(MethodId::kSegmented));
    EXPECT_LT(tight.at("app.bin").payload_size, relinked_->size() / 20);
    ExpectAppliesToTheNewTree(dir / "tight.lvp");
}

// Where a payload waits, in memory or in a spill file, and how many threads made it,
// changes nothing in the patch.
TEST_F(MemoryTest, SpilledPayloadsMakeTheSameBytes) {
    // The small files only: they wait in memory unless told otherwise (streamed and
    // gathered payloads of each method are compared in delta_test.cpp).
    fs::remove(dir / "old/app.bin");
    fs::remove(dir / "new/app.bin");
    make::MakeOptions reference = Options(256 * kMiB);
    reference.threads = 1;
    ASSERT_TRUE(Make(reference, dir / "in-memory.lvp"));
    const std::string expected = ReadFile(dir / "in-memory.lvp");
    struct Case {
        const char* name;
        uint64_t spill_above;
        unsigned threads;
    };
    for (const Case& c : {Case{"all-spilled", 0, 1}, Case{"all-spilled-2", 0, 2},
                          Case{"larger-spilled", 2 * kMiB, 2}}) {
        SCOPED_TRACE(c.name);
        make::MakeOptions options = reference;
        options.spill_above = c.spill_above;
        options.threads = c.threads;
        const fs::path patch = dir / (std::string(c.name) + ".lvp");
        ASSERT_TRUE(Make(options, patch));
        EXPECT_TRUE(ReadFile(patch) == expected);
    }
    ExpectAppliesToTheNewTree(dir / "all-spilled.lvp");
    // Spill files have no name: nothing is left beside the patches.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".lvp") << entry.path();
    }
}

// A spill file that cannot be written fails the make with the folder named, and no patch
// is written.
TEST_F(MemoryTest, ASpillFileThatCannotBeWrittenFailsTheMake) {
    make::MakeOptions options = Options(256 * kMiB);
    options.spill_above = 0;
    const testing::SeamWrapper seam(testing::FailEvery(testing::seam::kWrite, ENOSPC));
    make::MakeSummary summary;
    std::string error;
    EXPECT_FALSE(make::MakePatch(text::Utf8Of(dir / "old"), text::Utf8Of(dir / "new"),
                                 text::Utf8Of(dir / "patch.lvp"), options, &summary, &error));
    EXPECT_NE(error.find("cannot hold a temporary file"), std::string::npos) << error;
    EXPECT_NE(error.find(dir.path().string()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "patch.lvp"));
}

}  // namespace
}  // namespace lumvex
