/*
 * Compares two trees by path and content and sorts the result into files left as they are, files
 * whose content must be produced, and deletions and folder changes. Old contents are indexed
 * first, so that a new or changed file can start from an old one of the same size and hash,
 * wherever it lies.
 */
#include "engine/make/plan.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace lumvex::make {

namespace {

using format::Operation;
using format::OperationKind;

// A file content as a key: size, then both halves of the hash.
using ContentKey = std::pair<uint64_t, std::pair<uint64_t, uint64_t>>;

ContentKey KeyOf(const format::FileContent& content) {
    return std::make_pair(content.size, std::make_pair(content.hash.low, content.hash.high));
}

Operation PlainOperation(OperationKind kind, const std::string& path) {
    Operation op;
    op.kind = kind;
    op.path = path;
    return op;
}

}  // namespace

PatchPlan Plan(const Tree& old_tree, const Tree& new_tree) {
    PatchPlan plan;
    // The first old path (in path order) holding each content, for moves and copies.
    std::map<ContentKey, const std::string*> by_content;
    for (const auto& [path, info] : old_tree.files) {
        // emplace leaves an existing entry alone, so later duplicates are ignored. The pointers
        // refer to keys inside `old_tree`, not to copies.
        by_content.emplace(KeyOf(info.content), &path);
    }
    for (const auto& [path, info] : new_tree.files) {
        const auto old_it = old_tree.files.find(path);
        if (old_it != old_tree.files.end() && old_it->second.content == info.content &&
            old_it->second.executable == info.executable) {
            Operation kept = PlainOperation(OperationKind::kReference, path);
            kept.source = info.content;
            plan.unchanged.push_back(std::move(kept));
            continue;
        }
        Operation op;
        op.path = path;
        op.executable = info.executable;
        op.target = info.content;
        const std::string* base_path = nullptr;
        if (old_it != old_tree.files.end()) {
            op.kind = OperationKind::kReplaceByDelta;
            op.source = old_it->second.content;
            base_path = &old_it->first;
        } else {
            op.kind = OperationKind::kAddFile;
        }
        const auto same = by_content.find(KeyOf(info.content));
        // When only the executable flag changed, the file stays its own base, even if the index
        // names another path with equal content.
        if (same != by_content.end() &&
            (base_path == nullptr || old_it->second.content != info.content)) {
            base_path = same->second;
        }
        if (base_path != nullptr) {
            op.base_path = *base_path;
            // `source` is what the path held before, `base` what the delta starts from. If old a
            // holds X and old b holds Y, a new b holding X gets source Y and base a with X.
            op.base = old_tree.files.at(*base_path).content;
        }
        plan.content.push_back(std::move(op));
    }
    for (const auto& [path, info] : old_tree.files) {
        if (!new_tree.files.contains(path)) {
            Operation op = PlainOperation(OperationKind::kDeleteFile, path);
            op.source = info.content;
            plan.plain.push_back(std::move(op));
        }
    }
    // A path that turns from a file into a folder gets both a delete and a make operation, so one
    // path can appear twice in the plan.
    for (const std::string& folder : new_tree.folders) {
        if (!old_tree.folders.contains(folder)) {
            plan.plain.push_back(PlainOperation(OperationKind::kMakeFolder, folder));
        }
    }
    for (const std::string& folder : old_tree.folders) {
        if (!new_tree.folders.contains(folder)) {
            plan.plain.push_back(PlainOperation(OperationKind::kRemoveFolder, folder));
        }
    }
    return plan;
}

}  // namespace lumvex::make
