// Patch files made to do harm, applied through the engine's C entry point to real
// installations in temporary folders. Each must be refused with exactly one notice,
// leave the installation as it was and touch nothing outside it; a patch whose problem
// shows only once a payload is decoded may have used a staging folder, which must be
// gone again, and everything else must be refused before the first write.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/delta/delta.h"
#include "engine/lumvex_engine.h"
#include "testsupport/command_line.h"
#include "testsupport/engine_notices.h"
#include "testsupport/links.h"
#include "testsupport/patch_builder.h"
#include "testsupport/peak_memory.h"
#include "testsupport/seam.h"
#include "testsupport/seam_names.h"
#include "testsupport/testsupport.h"

namespace lumvex {
namespace {

namespace fs = std::filesystem;
using testing::ApplyCommandLine;
using testing::HandMadeOp;
using testing::ReadFile;
using testing::SnapshotTree;
using testing::TempDir;
using testing::WriteFile;

// The entries of the system-call table that change something (writes go only to files
// these made or reserved), and the largest file size asked for. (POSIX removes files and
// folders through one entry: it is counted twice there, which no count of none minds.)
constexpr std::string_view kChanges[] = {
    testing::seam::kCreate,       testing::seam::kTruncate,   testing::seam::kAllocate,
    testing::seam::kFlush,        testing::seam::kRename,     testing::seam::kRemoveFile,
    testing::seam::kRemoveFolder, testing::seam::kMakeFolder, testing::seam::kChangeMode};
uint64_t g_largest_allocation = 0;

int RecordAllocation(const testing::SeamCallArgs& args) {
    if (args.call == testing::seam::kTruncate) {
        g_largest_allocation = std::max(g_largest_allocation, args.size);
    }
    return testing::kRunRealCall;
}

using testing::g_engine_notices;
using testing::RecordEngineNotices;

// Whether a refusal may come after a staging folder was made (and removed again).
enum class Staging { kNever, kAllowed };

class HostilePatchTest : public ::testing::Test {
  protected:
    void SetUp() override { WriteFile(victim, "outside content"); }

    // The seam's calls that changed something since the last ResetWrites.
    long Writes() const {
        long writes = 0;
        for (const std::string_view call : kChanges) {
            writes += seam.Count(call);
        }
        return writes;
    }
    void ResetWrites() {
        seam.ResetCounts();
        g_largest_allocation = 0;
    }

    // Lays out the installation: path to content, folders as "path/".
    void Install(const std::map<std::string, std::string>& entries) {
        fs::remove_all(install);
        testing::WriteTree(install, entries);
    }

    int32_t Apply(const std::string& patch_bytes) {
        WriteFile(patch, patch_bytes);
        install_before = SnapshotTree(install);
        outside_before = SnapshotTree(outside);
        ResetWrites();
        g_engine_notices.clear();
        return LumvexApplyPatch(ApplyCommandLine(patch, install).c_str(), RecordEngineNotices, 1);
    }

    int32_t Apply(const std::vector<HandMadeOp>& ops) { return Apply(testing::HandMadePatch(ops)); }

    // The refusal every hostile patch must end in.
    void ExpectRefused(int32_t result, int32_t expected, uint32_t notice_id, Staging staging) {
        EXPECT_EQ(result, expected);
        ASSERT_EQ(g_engine_notices.size(), 1u);
        EXPECT_EQ(g_engine_notices[0].id, notice_id) << g_engine_notices[0].text;
        EXPECT_EQ(SnapshotTree(install), install_before);
        EXPECT_EQ(SnapshotTree(outside), outside_before);
        if (staging == Staging::kNever) {
            EXPECT_EQ(Writes(), 0) << "the installation was written to";
        }
    }

    testing::SeamWrapper seam{RecordAllocation};
    TempDir dir;
    fs::path install = dir / "install";
    fs::path outside = dir / "outside";
    fs::path victim = outside / "victim";
    fs::path patch = dir / "p.lvp";
    std::map<std::string, std::string> install_before, outside_before;
};

TEST_F(HostilePatchTest, BasePathsThatLeaveTheInstallationAreRefused) {
    const std::string victim_content = "outside content";
    for (const std::string& base_path : std::vector<std::string>{
             "../outside/victim", victim.string(), "a/../../outside/victim", "..\\outside\\victim",
             "./a", "a//b", "a/", std::string("a\0b", 3), "bad\xc3\x28", "d/.."}) {
        SCOPED_TRACE(base_path);
        Install({{"a", "a"}, {"d/x", "x"}});
        // A new file made from the base, and a replaced file made from it.
        HandMadeOp add = testing::AddFile("new", "made from the base");
        add.op.method = 2;
        add.op.base_path = base_path;
        add.op.base = testing::ContentOf(victim_content);
        add.payload = testing::EncodePayload(2, victim_content, "made from the base");
        add.op.payload_size = add.payload.size();
        ExpectRefused(Apply({add}), LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE,
                      Staging::kNever);
        ExpectRefused(Apply({testing::ReplaceByDelta("a", "a", "A", base_path, victim_content)}),
                      LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE, Staging::kNever);
    }
}

TEST_F(HostilePatchTest, AHardLinkToAFileOutsideKeepsTheOutsideContent) {
    const std::string shared = "outside content";
    const struct {
        std::string name;
        std::vector<HandMadeOp> ops;
        std::string after;  // what "linked" holds once applied; empty when it is gone
    } cases[] = {
        {"replaced by full content", {testing::ReplaceFull("linked", shared, "new")}, "new"},
        {"replaced by a delta against itself",
         {testing::ReplaceByDelta("linked", shared, shared + " and more", "linked", shared)},
         shared + " and more"},
        {"deleted", {testing::DeleteFile("linked", shared)}, ""},
        {"the base of another file's delta",
         {testing::ReplaceByDelta("other", "o", "from the link", "linked", shared)},
         shared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install({{"other", "o"}});
        fs::create_hard_link(victim, install / "linked");
        ASSERT_EQ(Apply(c.ops), LUMVEX_RESULT_APPLIED)
            << (g_engine_notices.empty() ? "" : g_engine_notices[0].text);
        EXPECT_TRUE(g_engine_notices.empty());
        EXPECT_EQ(ReadFile(victim), shared);
        EXPECT_EQ(fs::exists(install / "linked"), !c.after.empty());
        if (!c.after.empty()) {
            EXPECT_EQ(ReadFile(install / "linked"), c.after);
        }
    }
}

TEST_F(HostilePatchTest, ASymbolicLinkPlantedAsADeltaBaseIsRefusedUnread) {
    const std::string base = "outside content";
    HandMadeOp add = testing::AddFile("new", "made from the base");
    add.op.method = 2;
    add.op.base_path = "link";
    add.op.base = testing::ContentOf(base);
    add.payload = testing::EncodePayload(2, base, "made from the base");
    add.op.payload_size = add.payload.size();
    HandMadeOp add_behind_folder_link = add;
    add_behind_folder_link.op.base_path = "folder-link/victim";
    const struct {
        std::string name;
        HandMadeOp op;
    } cases[] = {
        {"a file link as the base of a new file", add},
        {"a file link as the base of a replaced file",
         testing::ReplaceByDelta("a", "a", "A", "link", base)},
        {"a folder link on the way to the base", add_behind_folder_link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install({{"a", "a"}});
        if (!testing::MakeSymbolicLink(victim, install / "link") ||
            !testing::MakeSymbolicLink(outside, install / "folder-link")) {
            GTEST_SKIP() << "this system makes no symbolic links for this user";
        }
        ExpectRefused(Apply({c.op}), LUMVEX_RESULT_MISMATCH, LUMVEX_ID_NOTICE_INSTALLATION,
                      Staging::kNever);
        if (!g_engine_notices.empty()) {
            EXPECT_NE(g_engine_notices[0].text.find("symbolic link"), std::string::npos)
                << g_engine_notices[0].text;
        }
    }
}

// A FIFO would block the open (and every read) until some writer came along; a folder or
// a device is no patch either. Each is refused at once.
TEST_F(HostilePatchTest, APatchFileThatIsNotARegularFileIsRefusedAtOnce) {
    Install({{"keep", "k"}});
    std::vector<fs::path> paths = {install};
#ifndef _WIN32
    // POSIX only: Windows has no FIFO in its file system.
    const fs::path fifo = dir / "fifo.lvp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
#endif
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        g_engine_notices.clear();
        ResetWrites();
        install_before = SnapshotTree(install);
        outside_before = SnapshotTree(outside);
        ExpectRefused(
            LumvexApplyPatch(ApplyCommandLine(path, install).c_str(), RecordEngineNotices, 1),
            LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE, Staging::kNever);
        ASSERT_FALSE(g_engine_notices.empty());
        EXPECT_NE(g_engine_notices[0].text.find("not a regular file"), std::string::npos)
            << g_engine_notices[0].text;
    }
}

TEST_F(HostilePatchTest, TwoOperationsOnOnePathAreRefused) {
    using testing::AddFile, testing::DeleteFile, testing::MakeFolder, testing::RemoveFolder,
        testing::ReplaceFull;
    const struct {
        std::string name;
        std::vector<HandMadeOp> ops;
    } cases[] = {
        {"add twice", {AddFile("p", "one"), AddFile("p", "two")}},
        {"add and replace", {AddFile("p", "one"), ReplaceFull("p", "p", "two")}},
        {"replace and delete", {ReplaceFull("p", "p", "two"), DeleteFile("p", "p")}},
        {"delete twice", {DeleteFile("p", "p"), DeleteFile("p", "p")}},
        {"make a folder twice", {MakeFolder("p"), MakeFolder("p")}},
        {"remove a folder twice", {RemoveFolder("p"), RemoveFolder("p")}},
        {"make and remove a folder", {MakeFolder("p"), RemoveFolder("p")}},
        {"add a file and make a folder", {AddFile("p", "one"), MakeFolder("p")}},
        {"delete a file and remove a folder", {DeleteFile("p", "p"), RemoveFolder("p")}},
        {"replace a file and make a folder", {ReplaceFull("p", "p", "two"), MakeFolder("p")}},
        {"a trade and one more", {DeleteFile("p", "p"), MakeFolder("p"), AddFile("p", "x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install({{"p", "p"}, {"q", "q"}});
        ExpectRefused(Apply(c.ops), LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE,
                      Staging::kNever);
    }
}

// `made` with `payload` as its payload and `target_size` as its declared target size.
HandMadeOp WithPayload(HandMadeOp made, std::string payload, uint64_t target_size) {
    made.payload = std::move(payload);
    made.op.payload_size = made.payload.size();
    made.op.target.size = target_size;
    return made;
}

TEST_F(HostilePatchTest, TargetSizesNoPayloadCouldReachAreRefusedBeforeWriting) {
    const std::string base = "the base file";
    for (const uint64_t size : {uint64_t{1} << 30, uint64_t{1} << 40, ~uint64_t{0}}) {
        SCOPED_TRACE(size);
        Install({{"a", base}});
        const HandMadeOp full = WithPayload(testing::AddFile("new", "ten bytes!"),
                                            testing::EncodePayload(1, {}, "ten bytes!"), size);
        ExpectRefused(Apply({full}), LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE,
                      Staging::kNever);
        for (const uint8_t method : {2, 3}) {
            SCOPED_TRACE(static_cast<int>(method));
            const HandMadeOp delta =
                WithPayload(testing::ReplaceByDelta("a", base, "ten bytes!", "a", base),
                            testing::EncodePayload(method, base, "ten bytes!"), size);
            ExpectRefused(Apply({delta}), LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE,
                          Staging::kNever);
        }
    }
    // Segmented payloads, made by hand: each names a size or a stretch it cannot make.
    const auto segmented = [](std::initializer_list<uint64_t> table) {
        std::string payload = "\x01";
        for (const uint64_t value : table) {
            testing::AppendVarint(payload, value);
        }
        return payload;
    };
    const uint64_t b = base.size();
    const struct {
        const char* name;
        std::string payload;
        uint64_t target_size;
    } segmented_cases[] = {
        // count, then per segment: new size, old offset, old size, method, payload size
        {"a copy of more than the base", segmented({1, b + 1, 0, b + 1, 0, 0}), b + 1},
        {"a copy past the base's end", segmented({1, b, 1, b, 0, 0}), b},
        {"copies short of the target", segmented({1, b, 0, b, 0, 0}), uint64_t{60} << 30},
        {"copies beyond the target", segmented({2, b, 0, b, 0, 0, b, 0, b, 0, 0}), b},
        {"a segment of the segmented method", segmented({1, b, 0, b, 4, 0}), b},
        {"a count beyond the table", segmented({uint64_t{1} << 40, b, 0, b, 0, 0}), b},
    };
    for (const auto& c : segmented_cases) {
        SCOPED_TRACE(c.name);
        Install({{"a", base}});
        HandMadeOp delta = testing::ReplaceByDelta("a", base, "ten bytes!", "a", base);
        delta.op.method = static_cast<uint8_t>(delta::MethodId::kSegmented);
        ExpectRefused(Apply({WithPayload(delta, c.payload, c.target_size)}),
                      LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE, Staging::kNever);
    }
    // A suffix-array payload whose covers copy the whole base many times over makes just
    // what its covers add up to: a declared size one byte off is refused.
    const std::string big_base = testing::RandomBytes(1 << 16, 5);
    std::string repeated;
    for (int i = 0; i < 64; ++i) {
        repeated += big_base;
    }
    for (const int64_t off : {-1, 1}) {
        Install({{"a", big_base}});
        const HandMadeOp delta =
            WithPayload(testing::ReplaceByDelta("a", big_base, repeated, "a", big_base),
                        testing::EncodePayload(3, big_base, repeated), repeated.size() + off);
        ExpectRefused(Apply({delta}), LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE,
                      Staging::kNever);
    }
}

TEST_F(HostilePatchTest, DecompressionBombsStopAtTheDeclaredSize) {
    constexpr uint64_t kDeclared = 1 << 10;
    constexpr uint64_t kExpandsTo = uint64_t{1} << 30;
    const std::string base(5000, 'b');
    const std::string first_kib(kDeclared, '\0');
    // Each bomb declares the content it starts with, so only its length gives it away.
    HandMadeOp full = testing::AddFile("bomb", first_kib);
    full.payload = testing::ZeroRunPayload(1, {}, kExpandsTo);
    full.op.payload_size = full.payload.size();
    HandMadeOp prefix = testing::ReplaceByDelta("base", base, first_kib, "base", base);
    prefix.payload = testing::ZeroRunPayload(2, base, kExpandsTo);
    prefix.op.payload_size = prefix.payload.size();
    for (const HandMadeOp& bomb : {full, prefix}) {
        SCOPED_TRACE(static_cast<int>(bomb.op.method));
        // The same kind of payload, made for a few MiB, decodes to all of them.
        const delta::Method* method = delta::FindMethod(bomb.op.method);
        const std::string small = testing::ZeroRunPayload(bomb.op.method, base, 3 << 20);
        std::vector<uint8_t> out(3 << 20, 1);
        ASSERT_EQ(
            method->decode(std::span(reinterpret_cast<const uint8_t*>(base.data()), base.size()),
                           std::span(reinterpret_cast<const uint8_t*>(small.data()), small.size()),
                           out, [](uint64_t) { return true; }),
            delta::DecodeStatus::kOk);
        ASSERT_EQ(std::count(out.begin(), out.end(), 0), 3 << 20);
        Install({{"base", base}});
        const long peak_before = testing::PeakResidentKiB();
        ExpectRefused(Apply({bomb}), LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE,
                      Staging::kAllowed);
        EXPECT_LE(g_largest_allocation, kDeclared);
        EXPECT_LT(testing::PeakResidentKiB() - peak_before, 64 << 10) << "KiB more memory at peak";
    }
}

TEST_F(HostilePatchTest, ContentThatComesOutWrongLeavesTheFolderAsItWas) {
    const std::string old_content(3000, 'o');
    const std::string expected = "the content the manifest promises";
    const std::string other = "what the payload makes instead!!!";
    ASSERT_EQ(expected.size(), other.size());
    const auto decoding_to = [](HandMadeOp made, uint8_t method, const std::string& base,
                                const std::string& content) {
        made.payload = testing::EncodePayload(method, base, content);
        made.op.payload_size = made.payload.size();
        return made;
    };
    const struct {
        std::string name;
        std::vector<HandMadeOp> ops;
        int32_t result;
        uint32_t notice;
    } cases[] = {
        {"a new file",
         {decoding_to(testing::AddFile("new", expected), 1, {}, other)},
         LUMVEX_RESULT_BAD_PATCH_FILE,
         LUMVEX_ID_NOTICE_PATCH_FILE},
        {"a file replaced by full content",
         {decoding_to(testing::ReplaceFull("old", old_content, expected), 1, {}, other)},
         LUMVEX_RESULT_BAD_PATCH_FILE,
         LUMVEX_ID_NOTICE_PATCH_FILE},
        // Its base still holds what the patch says, so the patch is what is wrong.
        {"a file replaced by a delta",
         {decoding_to(testing::ReplaceByDelta("old", old_content, expected, "old", old_content), 2,
                      old_content, other)},
         LUMVEX_RESULT_BAD_PATCH_FILE,
         LUMVEX_ID_NOTICE_PATCH_FILE},
        {"the second of two files, after the first was staged",
         {testing::AddFile("a-first", "fine"),
          decoding_to(testing::AddFile("new", expected), 1, {}, other)},
         LUMVEX_RESULT_BAD_PATCH_FILE,
         LUMVEX_ID_NOTICE_PATCH_FILE},
        {"a payload that makes less than the declared size",
         {decoding_to(testing::AddFile("new", expected), 1, {}, "short")},
         LUMVEX_RESULT_BAD_PATCH_FILE,
         LUMVEX_ID_NOTICE_PATCH_FILE},
        {"a payload that makes more than the declared size",
         {decoding_to(testing::AddFile("new", expected), 1, {}, expected + "!")},
         LUMVEX_RESULT_BAD_PATCH_FILE,
         LUMVEX_ID_NOTICE_PATCH_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install({{"old", old_content}, {"keep/k", "k"}});
        ExpectRefused(Apply(c.ops), c.result, c.notice, Staging::kAllowed);
    }
}

// The solid group shares one payload among its members; what the manifest says of the
// group is checked as a whole before anything is written, and a payload that does not
// decode stops the apply before the commit. Each inner method (2, a zstd frame; 3, a
// suffix-array delta) is tried.
TEST_F(HostilePatchTest, SolidGroupsThatCannotBeRightAreRefused) {
    const std::string old_a = "the first old file, a few words long\n";
    const std::string new_a = "the first new file, a few words long\n";
    const std::string new_b = "a second new file that shares a few words\n";
    const std::string new_c = "a third one\n";
    const std::string contents = new_a + new_b + new_c;
    const auto group = [&](uint8_t inner, const std::string& reference, const std::string& made) {
        return testing::SolidGroup({testing::ReplaceByDelta("a", old_a, new_a, "a", old_a),
                                    testing::AddFile("b", new_b), testing::AddFile("c", new_c)},
                                   reference, made, inner);
    };
    struct Case {
        std::string name;
        std::vector<HandMadeOp> ops;
        Staging staging;
        int32_t result = LUMVEX_RESULT_BAD_PATCH_FILE;
        uint32_t notice = LUMVEX_ID_NOTICE_PATCH_FILE;
    };
    std::vector<Case> cases;
    for (const uint8_t inner : {uint8_t{2}, uint8_t{3}}) {
        const std::string method = " (inner method " + std::to_string(inner) + ")";
        std::vector<HandMadeOp> later_payload = group(inner, old_a, contents);
        later_payload[2].payload = "x";
        later_payload[2].op.payload_size = 1;
        std::vector<HandMadeOp> too_large = group(inner, old_a, contents);
        too_large[1].op.target.size = too_large[0].payload.size() * 32768;
        std::vector<HandMadeOp> beyond_window = group(inner, old_a, contents);
        beyond_window[0].op.base.size = uint64_t{2} << 30;
        std::vector<HandMadeOp> damaged = group(inner, old_a, contents);
        damaged[0].payload[1] ^= 0x7f;  // the zstd frame header, or the delta's version
        std::vector<HandMadeOp> unknown_inner = group(inner, old_a, contents);
        unknown_inner[0].payload[0] = 4;
        // A payload that decodes, to other content of the same size (a member's declared
        // hash is wrong): the bases still hold what the patch says, so the patch is named.
        std::string other_b = new_b;
        other_b[3] ^= 1;
        std::vector<HandMadeOp> cut = group(inner, old_a, contents);
        cut[0].payload.pop_back();
        cut[0].op.payload_size -= 1;
        cases.push_back(
            {"a later member with a payload of its own" + method, later_payload, Staging::kNever});
        cases.push_back(
            {"targets above what the payload can make" + method, too_large, Staging::kNever});
        cases.push_back({"bases and targets beyond the inputs it takes" + method, beyond_window,
                         Staging::kNever});
        cases.push_back({"an unknown inner method" + method, unknown_inner, Staging::kNever});
        cases.push_back({"a damaged payload" + method, damaged, Staging::kAllowed});
        cases.push_back({"a cut payload" + method, cut, Staging::kAllowed});
        cases.push_back({"a payload that makes other content" + method,
                         group(inner, old_a, new_a + other_b + new_c), Staging::kAllowed});
    }
    // A suffix-array delta names the sizes it was made for, which must be the group's.
    cases.push_back(
        {"a delta made from another reference", group(3, old_a + "x", contents), Staging::kNever});
    cases.push_back(
        {"a delta made for other contents", group(3, old_a, contents + "y"), Staging::kNever});
    // Past its header: the first of its streams, whose frame only the decoder opens.
    std::vector<HandMadeOp> damaged_stream = group(3, old_a, contents);
    damaged_stream[0].payload[16] ^= 0x7f;
    const std::string& stream_payload = damaged_stream[0].payload;
    ASSERT_TRUE(delta::CanDecodeTo(
        static_cast<uint8_t>(delta::MethodId::kSolid),
        {reinterpret_cast<const uint8_t*>(stream_payload.data()), stream_payload.size()},
        old_a.size(), contents.size()))
        << "the damage is past what the reader checks, so only the decoder finds it";
    cases.push_back({"a damaged stream of the delta", damaged_stream, Staging::kAllowed});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install({{"a", old_a}, {"keep/k", "k"}});
        ExpectRefused(Apply(c.ops), c.result, c.notice, c.staging);
        EXPECT_LE(g_largest_allocation, uint64_t{1} << 20);
    }
    // The same group, undamaged, applies.
    for (const uint8_t inner : {uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(inner);
        Install({{"a", old_a}});
        ASSERT_EQ(Apply(group(inner, old_a, contents)), LUMVEX_RESULT_APPLIED);
        EXPECT_EQ(SnapshotTree(install),
                  (std::map<std::string, std::string>{{"a", new_a}, {"b", new_b}, {"c", new_c}}));
    }
}

// A reference entry lends a file the patch leaves as it is to the solid group's
// reference. It belongs to a group with a member, carries no payload and nothing of its
// own, uses a path no other operation uses, and adds to what the group's inner method must
// take; a patch that breaks any of that is refused before the installation is written.
// An older reader, which knows no kind 7, refuses it as an unknown kind, as this one
// refuses kind 8.
TEST_F(HostilePatchTest, ReferenceEntriesThatCannotBeRightAreRefused) {
    const std::string old_a = "the old file, a few words long\n";
    const std::string new_a = "the new file, a few words long\n";
    const std::string kept = "an unchanged file, which the added one quotes at length\n";
    const std::string new_b = "an added file: " + kept + kept;
    const auto group = [&](uint8_t inner, HandMadeOp reference) {
        return testing::SolidGroup({testing::ReplaceByDelta("a", old_a, new_a, "a", old_a),
                                    testing::AddFile("b", new_b), std::move(reference)},
                                   old_a + kept, new_a + new_b, inner);
    };
    const auto with = [&](uint8_t inner, const std::function<void(HandMadeOp&)>& change) {
        std::vector<HandMadeOp> ops = group(inner, testing::Reference("r", kept));
        change(ops[2]);
        return ops;
    };
    struct Case {
        std::string name;
        std::string patch;
        std::string reason;  // what the notice says, after the patch file's name
    };
    std::vector<Case> cases;
    for (const uint8_t inner : {uint8_t{2}, uint8_t{3}}) {
        const std::string method = " (inner method " + std::to_string(inner) + ")";
        const auto add = [&](const std::string& name, const std::vector<HandMadeOp>& ops,
                             const std::string& reason) {
            cases.push_back({name + method, testing::HandMadePatch(ops), reason});
        };
        add("a reference entry with a payload",
            with(inner,
                 [](HandMadeOp& r) {
                     r.payload = "x";
                     r.op.payload_size = 1;
                 }),
            "a reference entry carries a payload: r");
        add("a reference entry of another method",
            with(inner, [](HandMadeOp& r) { r.op.method = 2; }),
            "a reference entry outside the solid group: r");
        add("a reference entry on a path another operation uses",
            with(inner, [](HandMadeOp& r) { r.op.path = "a"; }), "the path is used twice: a");
        add("a reference entry marked executable",
            with(inner, [](HandMadeOp& r) { r.op.executable = true; }),
            "an operation without content is marked executable: r");
        add("a reference entry with a base",
            with(inner,
                 [&](HandMadeOp& r) {
                     r.op.base_path = "a";
                     r.op.base = testing::ContentOf(old_a);
                 }),
            "a delta without a base, or a base without a delta: r");
        add("a reference beyond the inputs the inner method takes",
            with(inner, [](HandMadeOp& r) { r.op.source.size = uint64_t{2} << 30; }),
            "the patch declares content its data cannot make: a");
    }
    // Without a member there is no group to lend the file to.
    HandMadeOp alone = testing::Reference("r", kept);
    alone.op.method = static_cast<uint8_t>(delta::MethodId::kSolid);
    cases.push_back({"a reference entry outside the solid group",
                     testing::HandMadePatch({testing::AddFile("b", new_b), alone}),
                     "a reference entry outside the solid group: r"});
    // Kind 8 in place of the first entry's 7.
    const std::vector<HandMadeOp> reference_first = testing::SolidGroup(
        {testing::Reference("r", kept), testing::AddFile("b", new_b)}, kept, new_b, 2);
    std::string manifest = testing::ManifestOf(reference_first);
    ASSERT_EQ(manifest[1], static_cast<char>(format::OperationKind::kReference));
    manifest[1] = 8;
    cases.push_back(
        {"an operation kind this reader does not know",
         testing::PatchWithRawManifest(manifest, manifest.size(), reference_first[1].payload),
         "the manifest is malformed"});
    const std::map<std::string, std::string> installation = {
        {"a", old_a}, {"r", kept}, {"keep/k", "k"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install(installation);
        ExpectRefused(Apply(c.patch), LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE,
                      Staging::kNever);
        ASSERT_EQ(g_engine_notices.size(), 1u);
        EXPECT_EQ(g_engine_notices[0].text, "p.lvp: " + c.reason);
    }
    // The same entries, as they should be, apply: the cases fail for what each changes.
    for (const uint8_t inner : {uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(inner);
        Install(installation);
        ASSERT_EQ(Apply(group(inner, testing::Reference("r", kept))), LUMVEX_RESULT_APPLIED);
        EXPECT_EQ(SnapshotTree(install),
                  (std::map<std::string, std::string>{
                      {"a", new_a}, {"b", new_b}, {"keep/", ""}, {"keep/k", "k"}, {"r", kept}}));
    }
    Install(installation);
    ASSERT_EQ(Apply(reference_first), LUMVEX_RESULT_APPLIED);
    EXPECT_EQ(ReadFile(install / "b"), new_b);
}

// A manifest of one add operation, field by field, with any of its integers chosen.
std::string AddManifest(uint64_t count, uint64_t path_size, uint64_t target_size,
                        uint64_t payload_size) {
    std::string manifest;
    testing::AppendVarint(manifest, count);
    manifest += '\x01';  // add
    manifest += '\x00';  // no flags
    testing::AppendVarint(manifest, path_size);
    manifest += "a";
    testing::AppendVarint(manifest, target_size);
    manifest += std::string(16, '\x11');  // the target hash
    manifest += '\x01';                   // zstd-full
    testing::AppendVarint(manifest, payload_size);
    return manifest;
}

// Makes folder "a", `count` times over: four bytes an operation, so millions fit in the
// largest manifest, and they compress to almost nothing.
std::string FolderManifest(uint64_t count) {
    std::string manifest;
    testing::AppendVarint(manifest, count);
    for (uint64_t i = 0; i < count; ++i) {
        manifest += std::string(
            "\x05\x00\x01"
            "a",
            4);
    }
    return manifest;
}

TEST_F(HostilePatchTest, MalformedManifestsAreRefusedBeforeWriting) {
    const std::string payload = testing::EncodePayload(1, {}, "abc");
    const uint64_t p = payload.size();
    std::string holds_one = testing::ManifestOf({testing::AddFile("a", "abc")});
    std::string claims_two = holds_one;
    ASSERT_EQ(claims_two[0], '\x01');
    claims_two[0] = '\x02';
    const std::string eleven_byte_varint = std::string(10, '\xff') + '\x01';
    // One, written in ten bytes with a bit beyond the 64th set in the last.
    const std::string varint_past_64_bits = "\x81" + std::string(8, '\x80') + '\x02';
    const uint64_t kMax = ~uint64_t{0};
    const struct {
        std::string name;
        std::string manifest;
        uint64_t declared_size;  // the manifest_size field
    } cases[] = {
        {"more operations claimed than held", claims_two, claims_two.size()},
        {"a count beyond any manifest", AddManifest(uint64_t{1} << 62, 1, 3, p), 0},
        {"a count of one operation per three bytes of the largest manifest",
         AddManifest(format::kMaxManifestSize / 3, 1, 3, p) +
             std::string(format::kMaxManifestSize -
                             AddManifest(format::kMaxManifestSize / 3, 1, 3, p).size(),
                         '\0'),
         0},
        {"a varint of eleven bytes", eleven_byte_varint + AddManifest(1, 1, 3, p).substr(1), 0},
        {"a varint beyond 64 bits", varint_past_64_bits + AddManifest(1, 1, 3, p).substr(1), 0},
        {"a huge path length", AddManifest(1, uint64_t{1} << 63, 3, p), 0},
        {"four million copies of one operation", FolderManifest(4000000), 0},
        {"a huge payload size", AddManifest(1, 1, 3, kMax), 0},
        {"payload sizes short of the payload section", AddManifest(1, 1, 3, p - 1), 0},
        {"payload sizes beyond the payload section", AddManifest(1, 1, 3, p + 1), 0},
        {"bytes after the last operation", AddManifest(1, 1, 3, p) + "x", 0},
        {"a declared manifest size above the limit", AddManifest(1, 1, 3, p),
         format::kMaxManifestSize + 1},
        {"a huge declared manifest size", AddManifest(1, 1, 3, p), kMax},
        {"a declared manifest size one too large", AddManifest(1, 1, 3, p),
         AddManifest(1, 1, 3, p).size() + 1},
        {"a declared manifest size one too small", AddManifest(1, 1, 3, p),
         AddManifest(1, 1, 3, p).size() - 1},
        {"a manifest above the limit, declared small",
         AddManifest(1, 1, 3, p) + std::string(format::kMaxManifestSize, 'x'), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install({{"keep", "k"}});
        const uint64_t declared = c.declared_size != 0 ? c.declared_size : c.manifest.size();
        const long peak_before = testing::PeakResidentKiB();
        ExpectRefused(Apply(testing::PatchWithRawManifest(c.manifest, declared, payload)),
                      LUMVEX_RESULT_BAD_PATCH_FILE, LUMVEX_ID_NOTICE_PATCH_FILE, Staging::kNever);
        // Memory follows what the manifest really holds, not what it claims.
        EXPECT_LT(testing::PeakResidentKiB() - peak_before, 256 << 10);
    }
    // The same fields, consistent, make a patch that applies: the cases above fail for
    // the one thing each changes. (The target hash is made up, so it fails on content.)
    Install({{"keep", "k"}});
    EXPECT_EQ(Apply(testing::PatchWithRawManifest(AddManifest(1, 1, 3, p),
                                                  AddManifest(1, 1, 3, p).size(), payload)),
              LUMVEX_RESULT_BAD_PATCH_FILE);
    ASSERT_EQ(g_engine_notices.size(), 1u);
    EXPECT_NE(g_engine_notices[0].text.find("does not make the content the patch promises"),
              std::string::npos)
        << g_engine_notices[0].text;
}

}  // namespace
}  // namespace lumvex
