// A file of the segmented method, applied through the engine's C entry point to a real
// installation in a temporary folder. Such a file is staged with plain writes, one
// decoded segment at a time through a buffer, rather than through a mapping: these cut
// files into small segments, so that copied and decoded segments alternate, and fail or
// cancel the apply while the file is half written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/delta/segmented.h"
#include "engine/lumvex_engine.h"
#include "testsupport/command_line.h"
#include "testsupport/engine_notices.h"
#include "testsupport/patch_builder.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::g_engine_notices;
using testing::HandMadeOp;
using testing::RandomBytes;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::TempDir;

constexpr char kFile[] = "data.pak";

// An archive of `size` random bytes and its next version: a new asset inserted a third
// of the way in (every later offset shifts), a few bytes changed near the end, another
// asset appended.
struct Versions {
    std::string old_content;
    std::string new_content;
};

Versions ShiftedArchive(size_t size) {
    Versions v;
    v.old_content = RandomBytes(size, 1);
    v.new_content = v.old_content.substr(0, size / 3) + RandomBytes(size / 20, 2) +
                    v.old_content.substr(size / 3);
    for (size_t at = v.new_content.size() - size / 10; at < v.new_content.size(); at += 4099) {
        v.new_content[at] = static_cast<char>(v.new_content[at] ^ 0x5a);
    }
    v.new_content += RandomBytes(size / 50 + 1, 3);
    return v;
}

std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The operation that makes `v.new_content` from `v.old_content` in place of kFile, with a
// segmented payload cut into segments of `segment` bytes.
HandMadeOp SegmentedReplace(const Versions& v, uint64_t segment) {
    delta::segmented::Limits limits;
    limits.segment = segment;
    limits.slack = segment / 2;
    limits.smallest_input = 0;
    limits.anchor_bits = 10;
    limits.min_gap = 256;
    const auto payload = delta::segmented::Encode(Bytes(v.old_content), Bytes(v.new_content),
                                                  delta::EncodeOptions{}, limits);
    EXPECT_TRUE(payload.has_value());
    HandMadeOp op =
        testing::ReplaceByDelta(kFile, v.old_content, v.new_content, kFile, v.old_content);
    op.op.method = static_cast<uint8_t>(delta::MethodId::kSegmented);
    op.payload.assign(payload->begin(), payload->end());
    op.op.payload_size = op.payload.size();
    return op;
}

// Asks the engine to stop once `g_cancel` is set.
bool g_cancel = false;

void* RecordNoticesAndCancel(uint32_t id, void* param) {
    void* go_on = testing::RecordEngineNotices(id, param);
    return g_cancel ? nullptr : go_on;
}

class SegmentedApplyTest : public ::testing::Test {
  protected:
    // Installs `v.old_content`, applies `op` with `gate` before the system calls, and
    // counts the bytes it writes with "write".
    int32_t Apply(const Versions& v, const HandMadeOp& op,
                  const std::function<int(const testing::SeamCallArgs&)>& gate = {}) {
        fs::remove_all(install);
        testing::WriteTree(install, testing::Tree({{kFile, v.old_content}}));
        testing::WriteFile(patch, testing::HandMadePatch({op}));
        written = 0;
        g_cancel = false;
        g_engine_notices.clear();
        seam.SetGate([&](const testing::SeamCallArgs& args) {
            if (args.call == testing::seam::kWrite) {
                written += args.size;
            }
            return gate ? gate(args) : testing::kRunRealCall;
        });
        const int32_t result = LumvexApplyPatch(testing::ApplyCommandLine(patch, install).c_str(),
                                                RecordNoticesAndCancel, 1);
        seam.SetGate({});
        return result;
    }

    testing::SeamWrapper seam;
    TempDir dir;
    fs::path install = dir / "install";
    fs::path patch = dir / "p.lvp";
    uint64_t written = 0;
};

TEST_F(SegmentedApplyTest, AFileRoundTripsAcrossItsSegmentsThroughPlainWrites) {
    const struct {
        const char* name;
        size_t size;
        uint64_t segment;
    } cases[] = {
        {"small segments, a short last one", 600 << 10, 64 << 10},
        // Segments handed over in several pieces, each written in several stretches.
        {"segments above a piece", 11 << 20, 5 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Versions v = ShiftedArchive(c.size);
        const HandMadeOp op = SegmentedReplace(v, c.segment);
        // Both kinds of segment are there.
        const auto largest = delta::segmented::LargestDecodedSegment(
            Bytes(op.payload), v.old_content.size(), v.new_content.size());
        ASSERT_TRUE(largest.has_value());
        EXPECT_GT(*largest, 0u);
        EXPECT_GT(op.payload.size() * 4, v.new_content.size() / 20) << "nothing decoded";
        EXPECT_LT(op.payload.size(), v.new_content.size() / 4) << "nothing copied";

        ASSERT_EQ(Apply(v, op), LUMVEX_RESULT_APPLIED)
            << (g_engine_notices.empty() ? "" : g_engine_notices[0].text);
        EXPECT_TRUE(g_engine_notices.empty());
        EXPECT_EQ(SnapshotTree(install),
                  (std::map<std::string, std::string>{{kFile, v.new_content}}));
        // The content went out through writes, not through a mapping.
        EXPECT_GE(written, v.new_content.size());
    }
}

TEST_F(SegmentedApplyTest, AFailureHalfWayThroughTheFileLeavesTheInstallationAsItWas) {
    const Versions v = ShiftedArchive(600 << 10);
    const HandMadeOp op = SegmentedReplace(v, 64 << 10);
    const uint64_t half = v.new_content.size() / 2;
    const struct {
        const char* name;
        // What happens at the first write past half the file: an errno for it, or
        // kRunRealCall after doing something else.
        std::function<int()> at_half;
        std::vector<int32_t> results;   // any of these
        std::vector<uint32_t> notices;  // the one notice is any of these; none for a cancel
        std::string left;               // what kFile holds afterwards
    } cases[] = {
        {"the disk fills",
         [] { return ENOSPC; },
         {LUMVEX_RESULT_NO_SPACE, LUMVEX_RESULT_WRITE_FAILED},
         {LUMVEX_ID_NOTICE_DISK_SPACE, LUMVEX_ID_NOTICE_WRITE},
         v.old_content},
        {"a write fails",
         [] { return EIO; },
         {LUMVEX_RESULT_WRITE_FAILED},
         {LUMVEX_ID_NOTICE_WRITE},
         v.old_content},
        {"the player cancels",
         [] {
             g_cancel = true;
             return testing::kRunRealCall;
         },
         {LUMVEX_RESULT_CANCELLED},
         {},
         v.old_content},
#ifndef _WIN32
        // Windows lets no program cut a file short while the apply has it mapped.
        {"the base is cut short",
         [this] {
             fs::resize_file(install / kFile, 1000);
             return testing::kRunRealCall;
         },
         {LUMVEX_RESULT_MISMATCH},
         {LUMVEX_ID_NOTICE_INSTALLATION},
         v.old_content.substr(0, 1000)},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool happened = false;
        const int32_t result = Apply(v, op, [&](const testing::SeamCallArgs& args) {
            if (args.call != testing::seam::kWrite || happened || written <= half) {
                return testing::kRunRealCall;
            }
            happened = true;
            return c.at_half();
        });
        ASSERT_TRUE(happened);
        EXPECT_NE(std::find(c.results.begin(), c.results.end(), result), c.results.end()) << result;
        if (!c.notices.empty()) {
            ASSERT_EQ(g_engine_notices.size(), 1u);
            EXPECT_NE(std::find(c.notices.begin(), c.notices.end(), g_engine_notices[0].id),
                      c.notices.end())
                << g_engine_notices[0].text;
            EXPECT_NE(g_engine_notices[0].text.find(kFile), std::string::npos)
                << g_engine_notices[0].text;
        } else {
            EXPECT_TRUE(g_engine_notices.empty());
        }
        // Nothing else: the staging folder and what it held are gone.
        EXPECT_EQ(SnapshotTree(install), (std::map<std::string, std::string>{{kFile, c.left}}));
    }
}

}  // namespace
}  // namespace lumvex
