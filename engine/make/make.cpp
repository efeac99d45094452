// Making a patch: scan and hash both trees, plan the operations, encode the changed and
// new files in parallel, and write the file.
#include "engine/make/make.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "engine/make/encode_job.h"
#include "engine/make/memory_budget.h"
#include "engine/make/parallel_runner.h"
#include "engine/make/patch_writer.h"
#include "engine/make/plan.h"
#include "engine/make/solid_group.h"
#include "engine/make/tree_scan.h"

namespace lumvex::make {

namespace {

// One job per planned content operation, with the new file and the base it reads.
std::vector<ContentJob> JobsFor(std::vector<format::Operation> content, const Tree& old_tree,
                                const Tree& new_tree) {
    std::vector<ContentJob> jobs;
    jobs.reserve(content.size());
    for (format::Operation& op : content) {
        ContentJob job;
        job.new_file = new_tree.root / op.path;
        if (op.has_base()) {
            job.base_file = old_tree.root / op.base_path;
        }
        job.planned = op;
        job.op = std::move(op);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace

bool MakePatch(const std::string& old_dir, const std::string& new_dir, const std::string& out_file,
               const MakeOptions& options, MakeSummary* summary, std::string* error) {
    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    Tree old_tree;
    Tree new_tree;
    if (!ScanTree(old_dir, options, &old_tree, error) ||
        !ScanTree(new_dir, options, &new_tree, error) || !HashTree(old_tree, threads, error) ||
        !HashTree(new_tree, threads, error)) {
        return false;
    }
    PatchPlan plan = Plan(old_tree, new_tree);
    *summary = {};
    summary->unchanged_files = plan.unchanged_files;
    std::vector<ContentJob> jobs = JobsFor(std::move(plan.content), old_tree, new_tree);

    // The largest files start first, so that no long job is left to run alone at the end.
    // The solid group, encoded after them on this thread, counts as one more step.
    const std::vector<size_t> order = LargestFirst(jobs);
    const size_t steps = jobs.size() + (options.solid ? 1 : 0);
    std::function<void(size_t, size_t)> on_progress;
    if (options.on_progress) {
        on_progress = [&options, steps](size_t done, size_t) { options.on_progress(done, steps); };
    }
    MemoryLimits memory;
    memory.budget = MemoryBudget(options.memory);
    memory.spill_above = std::min(options.spill_above, kSpillAbove);
    memory.spill_folder = std::filesystem::path(out_file).parent_path();
    if (memory.spill_folder.empty()) {
        memory.spill_folder = ".";
    }
    std::vector<uint64_t> needs;
    needs.reserve(order.size());
    for (const size_t i : order) {
        needs.push_back(EncodeNeed(jobs[i], options.level, memory));
    }
    if (!RunParallel(
            needs, memory.budget, threads,
            [&](size_t i, std::string* job_error) {
                return Encode(jobs[order[i]], options.level, memory, job_error);
            },
            on_progress, error)) {
        return false;
    }
    if (options.solid) {
        if (!TrySolidGroup(jobs, options.level, memory.budget, error)) {
            return false;
        }
        if (options.on_progress) {
            options.on_progress(steps, steps);
        }
    }

    std::vector<PatchEntry> entries;
    entries.reserve(jobs.size() + plan.plain.size());
    for (ContentJob& job : jobs) {
        entries.push_back({std::move(job.op), &job.payload});
    }
    for (format::Operation& op : plan.plain) {
        entries.push_back({std::move(op), {}});
    }
    return WritePatch(out_file, std::move(entries), &summary->operations, &summary->patch_size,
                      error);
}

}  // namespace lumvex::make
