// Planning the commit: which steps a patch and its inspection give, and in which order,
// for each kind of change a patch makes.
#include "engine/apply/plan_commit.h"

#include <gtest/gtest.h>

#include <ostream>

namespace lumvex::apply {

// Failures name steps, not bytes.
void PrintTo(const CommitStep& step, std::ostream* out) {
    static constexpr const char* kKinds[] = {"?", "backup", "rmdir", "mkdir", "install"};
    const auto kind = static_cast<size_t>(step.kind);
    *out << (kind < std::size(kKinds) ? kKinds[kind] : "?") << " " << step.path;
    if (!step.staged.empty()) {
        *out << " <-> " << step.staged;
    }
    if (step.mode != 0) {
        *out << " mode " << std::oct << step.mode << std::dec;
    }
}

namespace {

using format::OperationKind;

// One operation of a case and what inspection found for it.
struct Op {
    OperationKind kind;
    const char* path;
    OpState state = OpState::kNeeded;
    mode_t found_mode = 0;  // the folder's mode, for a folder removed
    const char* base = "";  // the old file a delta starts from
};

struct PlanCase {
    const char* what;
    std::vector<Op> ops;
    std::vector<CommitStep> steps;
};

format::Patch PatchOf(const std::vector<Op>& ops, std::vector<OpInspection>* inspections) {
    format::Patch patch;
    for (const Op& op : ops) {
        format::Operation operation;
        operation.kind = op.kind;
        operation.path = op.path;
        operation.base_path = op.base;
        patch.operations.push_back(operation);
        OpInspection inspection;
        inspection.state = op.state;
        inspection.found_mode = op.found_mode;
        inspections->push_back(inspection);
    }
    return patch;
}

constexpr auto kBackup = StepKind::kBackupFile;
constexpr auto kRemove = StepKind::kRemoveFolder;
constexpr auto kMake = StepKind::kMakeFolder;
constexpr auto kInstall = StepKind::kInstallFile;
constexpr auto kAdd = OperationKind::kAddFile;
constexpr auto kDelta = OperationKind::kReplaceByDelta;
constexpr auto kFull = OperationKind::kReplaceByFull;
constexpr auto kDelete = OperationKind::kDeleteFile;
constexpr auto kMkdir = OperationKind::kMakeFolder;
constexpr auto kRmdir = OperationKind::kRemoveFolder;
constexpr auto kReference = OperationKind::kReference;
constexpr auto kNeeded = OpState::kNeeded;
constexpr auto kDone = OpState::kDone;

TEST(PlanCommitTest, PlansEveryKindOfChangeInTheOrderTheCommitNeeds) {
    const PlanCase cases[] = {
        {"a file added", {{kAdd, "a.txt"}}, {{kInstall, "a.txt", "n0"}}},
        {"files replaced by a delta and in full: both moved aside, then both put in place",
         {{kDelta, "x.bin", kNeeded, 0, "x.bin"}, {kFull, "y.txt"}},
         {{kBackup, "x.bin", "o0"},
          {kBackup, "y.txt", "o1"},
          {kInstall, "x.bin", "n0"},
          {kInstall, "y.txt", "n1"}}},
        {"a file deleted", {{kDelete, "gone.txt"}}, {{kBackup, "gone.txt", "o0"}}},
        {"a file moved to a new folder, its old folder removed",
         {{kMkdir, "new"},
          {kAdd, "new/name.bin", kNeeded, 0, "old/name.bin"},
          {kDelete, "old/name.bin"},
          {kRmdir, "old", kNeeded, 0750}},
         {{kBackup, "old/name.bin", "o2"},
          {kRemove, "old", "", 0750},
          {kMake, "new", "", 0755},
          {kInstall, "new/name.bin", "n1"}}},
        {"a file becomes a folder: moved aside before the folder is made in its place",
         {{kDelete, "x"}, {kMkdir, "x"}, {kAdd, "x/inner"}},
         {{kBackup, "x", "o0"}, {kMake, "x", "", 0755}, {kInstall, "x/inner", "n2"}}},
        {"a folder becomes a file: emptied and removed before the file is put in its place",
         {{kDelete, "y/child"}, {kRmdir, "y", kNeeded, 0700}, {kAdd, "y"}},
         {{kBackup, "y/child", "o0"}, {kRemove, "y", "", 0700}, {kInstall, "y", "n2"}}},
        {"nested folders: removed deepest first, made shallowest first, in manifest order "
         "among equals",
         {{kRmdir, "a", kNeeded, 0755},
          {kRmdir, "a/b", kNeeded, 0711},
          {kRmdir, "a/b/c", kNeeded, 0700},
          {kRmdir, "z", kNeeded, 0750},
          {kMkdir, "m/n/o"},
          {kMkdir, "m"},
          {kMkdir, "m/n"},
          {kMkdir, "k"}},
         {{kRemove, "a/b/c", "", 0700},
          {kRemove, "a/b", "", 0711},
          {kRemove, "a", "", 0755},
          {kRemove, "z", "", 0750},
          {kMake, "m", "", 0755},
          {kMake, "k", "", 0755},
          {kMake, "m/n", "", 0755},
          {kMake, "m/n/o", "", 0755}}},
        {"operations already done plan nothing; the others keep their own index",
         {{kFull, "done.txt", kDone},
          {kMkdir, "there", kDone},
          {kRmdir, "went", kDone, 0755},
          {kDelete, "still.txt"},
          {kAdd, "also-done", kDone}},
         {{kBackup, "still.txt", "o3"}}},
        {"nothing left to do", {{kAdd, "a", kDone}, {kDelete, "b", kDone}}, {}},
        {"a reference entry's file is only read: never moved aside, even if found needed",
         {{kAdd, "made", kNeeded, 0, ""}, {kReference, "kept", kDone}, {kReference, "read"}},
         {{kInstall, "made", "n0"}}},
    };
    for (const PlanCase& c : cases) {
        std::vector<OpInspection> inspections;
        const format::Patch patch = PatchOf(c.ops, &inspections);
        EXPECT_EQ(PlanCommit(patch, inspections), c.steps) << c.what;
    }
}

TEST(PlanCommitTest, RemembersTheOriginalsOfOperationsStillToDo) {
    std::vector<OpInspection> inspections;
    const format::Patch patch = PatchOf(
        {{kFull, "replaced"}, {kDelete, "deleted"}, {kFull, "done", kDone}, {kAdd, "added"}},
        &inspections);
    const io::FileIdentity replaced{1, 10, 100, 1000, 1001};
    const io::FileIdentity deleted{1, 11, 0, 2000, 2001};
    inspections[0].identity = replaced;
    inspections[1].identity = deleted;
    inspections[2].identity = io::FileIdentity{1, 12, 5, 3000, 3001};
    const std::map<std::string, io::FileIdentity> expected = {{"replaced", replaced},
                                                              {"deleted", deleted}};
    EXPECT_EQ(OriginalIdentities(patch, inspections), expected);
}

}  // namespace
}  // namespace lumvex::apply
