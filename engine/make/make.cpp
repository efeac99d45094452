// Making a patch: scan and hash both trees, plan the operations, encode the changed and
// new files in parallel, and write the file.
#include "engine/make/make.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "engine/make/encode_job.h"
#include "engine/make/in_place_job.h"
#include "engine/make/memory_budget.h"
#include "engine/make/parallel_runner.h"
#include "engine/make/patch_writer.h"
#include "engine/make/plan.h"
#include "engine/make/solid_group.h"
#include "engine/make/tree_scan.h"
#include "engine/make/windows_scan.h"
#include "text/paths.h"

namespace lumvex::make {

namespace {

// One job per planned content operation, with the new file and the base it reads.
std::vector<ContentJob> JobsFor(std::vector<format::Operation> content, const Tree& old_tree,
                                const Tree& new_tree) {
    std::vector<ContentJob> jobs;
    jobs.reserve(content.size());
    for (format::Operation& op : content) {
        ContentJob job;
        job.new_file = new_tree.root / text::PathFromUtf8(op.path);
        if (op.has_base()) {
            job.base_file = old_tree.root / text::PathFromUtf8(op.base_path);
        }
        job.planned = op;
        job.op = std::move(op);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Tells which jobs are rewritten in place (FindInPlace), comparing their files in
// parallel, before any is encoded.
bool FindInPlaceJobs(std::vector<ContentJob>& jobs, uint64_t min_size, unsigned threads,
                     std::string* error) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (MayBeInPlace(jobs[i], min_size)) {
            candidates.push_back(i);
        }
    }
    return RunParallel(
        candidates.size(), threads,
        [&](size_t i, std::string* job_error) {
            return FindInPlace(jobs[candidates[i]], min_size, job_error);
        },
        {}, error);
}

// Encodes `indices` of `jobs` each on its own, largest first, so that no long job is
// left to run alone at the end, while the jobs running together fit the memory budget;
// with `group_job`, the solid group is encoded beside them as one more job needing
// `group_need`, started first. Progress goes to `on_progress` as (jobs done, jobs).
bool EncodeInParallel(std::vector<ContentJob>& jobs, std::vector<size_t> indices,
                      const std::function<bool(std::string*)>& group_job, uint64_t group_need,
                      const MemoryLimits& memory, int level, unsigned threads,
                      const std::function<void(size_t, size_t)>& on_progress, std::string* error) {
    indices = LargestFirst(jobs, std::move(indices));
    const size_t extra = group_job ? 1 : 0;
    std::vector<uint64_t> needs;
    needs.reserve(indices.size() + extra);
    if (group_job) {
        needs.push_back(group_need);
    }
    for (const size_t i : indices) {
        needs.push_back(EncodeNeed(jobs[i], level, memory));
    }
    return RunParallel(
        needs, memory.budget, threads,
        [&](size_t i, std::string* job_error) {
            if (i < extra) {
                return group_job(job_error);
            }
            return Encode(jobs[indices[i - extra]], level, memory, job_error);
        },
        on_progress, error);
}

// Encodes every job: the solid group's candidates together, beside every other file on
// its own; the candidates one by one afterwards only when the group was not worth it.
// `*references` gets the group's reference entries, if any. Progress counts files, the
// group as one more.
bool EncodeJobs(std::vector<ContentJob>& jobs, const GroupSettings& group_settings,
                const MemoryLimits& memory, const MakeOptions& options, unsigned threads,
                std::vector<format::Operation>* references, std::string* error) {
    const std::vector<size_t> group =
        options.solid ? GroupCandidates(jobs, memory.budget) : std::vector<size_t>();
    std::vector<bool> in_group(jobs.size(), false);
    for (const size_t i : group) {
        in_group[i] = true;
    }
    std::vector<size_t> others;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!in_group[i]) {
            others.push_back(i);
        }
    }
    const size_t steps = jobs.size() + (group.empty() ? 0 : 1);
    size_t done_before = 0;
    std::function<void(size_t, size_t)> on_progress;
    if (options.on_progress) {
        on_progress = [&](size_t done, size_t) { options.on_progress(done_before + done, steps); };
    }
    bool group_kept = false;
    std::function<bool(std::string*)> group_job;
    uint64_t group_need = 0;
    if (!group.empty()) {
        group_job = [&](std::string* job_error) {
            return EncodeSolidGroup(jobs, group, group_settings, references, &group_kept,
                                    job_error);
        };
        group_need = GroupNeed(jobs, group, group_settings);
    }
    if (!EncodeInParallel(jobs, std::move(others), group_job, group_need, memory, options.level,
                          threads, on_progress, error)) {
        return false;
    }
    if (!group.empty() && !group_kept) {
        done_before = steps - group.size();
        if (!EncodeInParallel(jobs, group, {}, 0, memory, options.level, threads, on_progress,
                              error)) {
            return false;
        }
    }
    if (options.on_progress) {
        options.on_progress(steps, steps);
    }
    return true;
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
    summary->unchanged_files = plan.unchanged.size();
    summary->old_tree_names = FindWindowsNames(old_tree);
    summary->new_tree_names = FindWindowsNames(new_tree);
    std::vector<ContentJob> jobs = JobsFor(std::move(plan.content), old_tree, new_tree);
    if (!FindInPlaceJobs(jobs, options.in_place_min_size, threads, error)) {
        return false;
    }

    MemoryLimits memory;
    memory.budget = MemoryBudget(options.memory);
    memory.spill_above = std::min(options.spill_above, kSpillAbove);
    memory.spill_folder = text::PathFromUtf8(out_file).parent_path();
    if (memory.spill_folder.empty()) {
        memory.spill_folder = ".";
    }
    std::vector<format::Operation> references;
    const GroupSettings group{plan.unchanged, old_tree.root, options.level, threads, memory.budget};
    if (!EncodeJobs(jobs, group, memory, options, threads, &references, error)) {
        return false;
    }

    std::vector<PatchEntry> entries;
    entries.reserve(jobs.size() + plan.plain.size() + references.size());
    for (ContentJob& job : jobs) {
        entries.push_back({std::move(job.op), &job.payload});
    }
    for (format::Operation& op : plan.plain) {
        entries.push_back({std::move(op), {}});
    }
    for (format::Operation& op : references) {
        entries.push_back({std::move(op), {}});
    }
    return WritePatch(out_file, std::move(entries), &summary->operations, &summary->patch_size,
                      error);
}

}  // namespace lumvex::make
