#include "engine/apply/plan_commit.h"

#include <algorithm>

#include "engine/apply/staging_folder.h"

namespace lumvex::apply {

std::vector<CommitStep> PlanCommit(const format::Patch& patch,
                                   const std::vector<OpInspection>& inspections) {
    std::vector<CommitStep> backups, removals, makes, installs;
    for (size_t i = 0; i < patch.operations.size(); ++i) {
        const format::Operation& op = patch.operations[i];
        // A reference entry's file is only read, never moved, whatever it was found to be.
        if (inspections[i].state != OpState::kNeeded ||
            op.kind == format::OperationKind::kReference) {
            continue;
        }
        if (inspections[i].in_place) {
            installs.push_back({StepKind::kRewriteInPlace, op.path, UndoName(i)});
            continue;
        }
        if (format::HasSource(op.kind)) {
            backups.push_back({StepKind::kBackupFile, op.path, BackupName(i)});
        }
        if (format::HasTarget(op.kind)) {
            installs.push_back({StepKind::kInstallFile, op.path, StagedName(i)});
        }
        if (op.kind == format::OperationKind::kRemoveFolder) {
            removals.push_back({StepKind::kRemoveFolder, op.path, {}, inspections[i].found_mode});
        }
        if (op.kind == format::OperationKind::kMakeFolder) {
            makes.push_back({StepKind::kMakeFolder, op.path, {}, 0755});
        }
    }
    const auto depth = [](const CommitStep& s) {
        return std::count(s.path.begin(), s.path.end(), '/');
    };
    // Children go before their folders; folders are made before what goes in them.
    std::stable_sort(removals.begin(), removals.end(),
                     [&](const auto& a, const auto& b) { return depth(a) > depth(b); });
    std::stable_sort(makes.begin(), makes.end(),
                     [&](const auto& a, const auto& b) { return depth(a) < depth(b); });
    std::vector<CommitStep> steps = std::move(backups);
    for (auto* group : {&removals, &makes, &installs}) {
        steps.insert(steps.end(), group->begin(), group->end());
    }
    return steps;
}

std::map<std::string, io::FileIdentity> OriginalIdentities(
    const format::Patch& patch, const std::vector<OpInspection>& inspections) {
    std::map<std::string, io::FileIdentity> originals;
    for (size_t i = 0; i < patch.operations.size(); ++i) {
        if (inspections[i].state == OpState::kNeeded && inspections[i].identity) {
            originals.emplace(patch.operations[i].path, *inspections[i].identity);
        }
    }
    return originals;
}

}  // namespace lumvex::apply
