/*
 * Defines the `package` subcommand, which makes one patch for each pair of neighbouring versions
 * from the baseline on, together with the list that names them. RunPackage first checks all
 * arguments, then assembles everything in a hidden folder beside the output: worker threads make
 * the patches, and the list and an optional patcher program follow. Only when all files are
 * flushed is that folder renamed to its final name, so the output folder never shows a half-made
 * package. The main thread watches for an interrupt while the workers run and once more just
 * before the rename.
 */
#include "tools/lumvex-pack/package_command.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/format/windows_names.h"
#include "engine/make/make.h"
#include "io/io.h"
#include "io/memory.h"
#include "io/syscalls.h"
#include "io/terminal.h"
#include "text/paths.h"
#include "tools/lumvex-pack/baseline.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "tools/lumvex-pack/interrupt.h"
#include "tools/lumvex-pack/leave_out.h"
#include "tools/lumvex-pack/package_list.h"
#include "tools/lumvex-pack/temp_folder.h"
#include "tools/lumvex-pack/versioned_trees.h"
#include "tools/lumvex-pack/windows_names_warning.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex::pack {
namespace {

namespace fs = std::filesystem;

// The trees and dates stay raw "VERSION=..." strings here; RunPackage splits and checks them.
// `baseline` and `launcher` are optional because their defaults depend on other arguments: the
// first version given, and the baseline.
struct PackageOptions {
    std::string out_dir;
    std::vector<std::string> trees;
    std::vector<std::string> dates;
    std::optional<std::string> baseline;
    std::optional<std::string> launcher;
    int level = 22;
    LeaveOutRules leave_out;
    std::optional<std::string> patcher;  // a patcher program to ship in the package
};

// One patch to make: from trees[step - 1] to trees[step].
struct Step {
    // Both point into RunPackage's vector of trees, which must not grow or be reordered while
    // steps exist.
    const VersionedTree* from = nullptr;
    const VersionedTree* to = nullptr;
    std::string date;
    std::string file_name;
    // From here down, the fields are results, written by the one worker that takes the step and
    // read after all workers have been joined. `error` is reported only when `ok` is false.
    make::MakeSummary summary;
    LeftOut left_out;
    std::string error;
    bool ok = false;
};

// The local calendar day in the form the patch list uses, the date of a patch that was given none
// with --date.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%Y/%m/%d", &local);
    return text;
}

// YYYY/MM/DD, a day of the calendar (2024/02/29 is one, 2026/02/29 is not).
bool IsDate(const std::string& date) {
    // The length is tested first, so the fixed positions read below all exist.
    if (date.size() != 10 || date[4] != '/' || date[7] != '/') {
        return false;
    }
    // All positions but the two slashes must be digits. std::stoi would otherwise throw on
    // letters, or accept a sign or a leading space.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (date[i] < '0' || date[i] > '9') {
            return false;
        }
    }
    const std::chrono::year_month_day day{
        std::chrono::year(std::stoi(date.substr(0, 4))),
        std::chrono::month(static_cast<unsigned>(std::stoi(date.substr(5, 2)))),
        std::chrono::day(static_cast<unsigned>(std::stoi(date.substr(8, 2))))};
    // The constructors above accept out-of-range parts; ok() is what refuses 2025/13/01 or
    // 2025/04/31.
    return day.ok();
}

// Feeds the memory estimate of ConcurrentSteps. No leave-out rule is applied, so files a patch
// will not hold are counted too.
uint64_t TreeBytes(const fs::path& tree) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            bytes += it->file_size(ec);
        }
    }
    return bytes;
}

// How many patches to make at once: as many as there are cores, while each may take
// twice the bytes of its two trees (mapped inputs plus the encoders' indexes) of the
// memory available now; at least one.
unsigned ConcurrentSteps(const std::vector<Step>& steps) {
    // Starts at 1 so that the division below is defined even when every tree is empty.
    uint64_t largest = 1;
    for (const Step& step : steps) {
        largest = std::max(largest, 2 * (TreeBytes(step.from->tree) + TreeBytes(step.to->tree)));
    }
    const uint64_t by_memory = io::AvailableMemory() / largest;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // With 16 GiB available and two trees of 1 GiB each as the largest step, 16 / 4 allows 4
    // patches at once; 3 steps would lower that to 3. When memory is below one step's need the
    // division gives 0 and the clamp makes it 1. `steps` must not be empty, or the upper bound
    // would fall below the lower one.
    return static_cast<unsigned>(
        std::clamp<uint64_t>(by_memory, 1, std::min<uint64_t>(cores, steps.size())));
}

// Files encoded over all patches, drawn on one terminal line.
class Progress {
  public:
    // Each step starts as {0, 0}, meaning that it has not reported yet.
    Progress(size_t steps, bool enabled) : per_step_(steps), enabled_(enabled) {}
    void Update(size_t step, size_t done, size_t total) {
        // Several patches report at the same time, so the lock covers both the counts and the
        // drawing of the line.
        const std::lock_guard lock(mutex_);
        if (!enabled_) {
            return;
        }
        per_step_[step] = {done, total};
        size_t all_done = 0;
        size_t all_total = 0;
        size_t finished = 0;
        for (const auto& [d, t] : per_step_) {
            all_done += d;
            all_total += t;
            // A step that has not reported has 0 of 0 files and must not count as done. With {5,
            // 5}, {0, 0} and {2, 7} the line reads 1/3 patches and 7/12 files. The total grows as
            // further steps begin.
            finished += t != 0 && d == t;
        }
        std::cerr << "\rpatches done: " << finished << "/" << per_step_.size()
                  << ", files encoded: " << all_done << "/" << all_total << std::flush;
    }
    // Ends the line; nothing is drawn after it.
    void End() {
        // Disabling under the same lock as Update means that a worker still encoding after an
        // interrupt cannot draw over the messages that follow. A second call does nothing.
        const std::lock_guard lock(mutex_);
        if (enabled_) {
            std::cerr << "\n";
            enabled_ = false;
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<size_t, size_t>> per_step_;
    bool enabled_;
};

// Removes the partial package after an interrupt and says so; returns kExitInterrupted.
int Interruption(TempFolder& partial) {
    std::string error;
    // An empty text tells ReportInterrupted that the removal worked; otherwise it gets the reason
    // it failed.
    return ReportInterrupted(partial.Remove(&error) ? "" : error);
}

// Makes the patches into the partial package, several at once. MakePatch cannot be
// cancelled: on an interrupt, the partial package is removed while they run, and the
// process ends with them.
void MakeSteps(std::vector<Step>& steps, TempFolder& partial, const PackageOptions& options) {
    const unsigned concurrent = ConcurrentSteps(steps);
    // Shares the cores among the patches made at once: 16 cores and 3 patches give 5 threads each.
    // hardware_concurrency may return 0, hence the lower bound of 1.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency() / concurrent);
    Progress progress(steps.size(), io::StandardErrorIsTerminal());
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    // Set to the full number before any thread starts, so the wait below cannot see 0 while
    // workers are still being created.
    unsigned running = concurrent;
    auto worker = [&] {
        // The atomic increment gives each index to one worker only. A worker that finishes early
        // takes the next waiting step, so one long patch does not hold up the others.
        for (size_t i = next++; i < steps.size(); i = next++) {
            // No lock is needed for the step: no other worker has this index, and the vector does
            // not change size while the threads run.
            Step& step = steps[i];
            make::MakeOptions make_options;
            make_options.level = options.level;
            make_options.threads = threads;
            // Each step records into its own map, as the predicates of different patches run at
            // the same time.
            make_options.leave_out = LeaveOutPredicate(options.leave_out, &step.left_out);
            make_options.on_progress = [&progress, i](size_t done, size_t total) {
                progress.Update(i, done, total);
            };
            step.ok = make::MakePatch(text::Utf8Of(step.from->tree), text::Utf8Of(step.to->tree),
                                      text::Utf8Of(partial.path() / step.file_name), make_options,
                                      &step.summary, &step.error);
        }
        // The count changes under the mutex that the waiting thread holds while it tests the
        // count, so the last notification cannot fall between its test and its sleep.
        const std::lock_guard lock(mutex);
        --running;
        finished.notify_one();
    };
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < concurrent; ++i) {
        workers.emplace_back(worker);
    }
    std::unique_lock lock(mutex);
    // Returns true as soon as every worker is done. Otherwise it wakes every 50 ms, which bounds
    // how long an interrupt goes unnoticed here.
    while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) {
        if (Interrupted()) {
            // Released so that workers finishing during the removal are not held up on the mutex.
            lock.unlock();
            progress.End();
            // Ends the process without running destructors. Returning instead would destroy
            // threads that are still joinable, which calls std::terminate.
            _exit(Interruption(partial));
        }
    }
    lock.unlock();
    for (std::thread& t : workers) {
        t.join();
    }
    progress.End();
}

// Flushes a file to the disk.
bool SyncFile(const fs::path& path) {
    const io::UniqueFd fd = io::Open(text::Utf8Of(path), io::kOpenRead);
    return fd.valid() && io::Fsync(fd.get()) == 0;
}

// Flushes a folder to the disk: the names made and renamed in it.
bool SyncFolder(const fs::path& path) {
    const std::optional<io::Root> folder = io::Root::Open(text::Utf8Of(path));
    return folder && io::Fsync(folder->fd()) == 0;
}

bool WriteNewFile(const fs::path& path, const std::string& content) {
    io::UniqueFd fd = io::Open(text::Utf8Of(path), io::kOpenWrite | io::kOpenCreateNew, 0644);
    return fd.valid() && io::WriteAll(fd.get(), content.data(), content.size()) == 0 &&
           io::Fsync(fd.get()) == 0;
}

// Beside the package's place, hidden: where the package is assembled, so that a rename
// puts it in place whole.
fs::path PartialPrefix(const fs::path& out_dir) {
    // A path without a parent, such as "out", gets "." and so the prefix "./.out.partial-";
    // "/srv/out" gives "/srv/.out.partial-". Sharing the parent folder is what lets a plain rename
    // finish the job.
    const fs::path parent = out_dir.parent_path().empty() ? "." : out_dir.parent_path();
    return parent / text::PathFromUtf8("." + text::Utf8Of(out_dir.filename()) + ".partial-");
}

int Fail(const std::string& message, int status) {
    std::cerr << "lumvex-pack: " << message << "\n";
    return status;
}

// The package's folder as given, without a trailing separator or "." ("out/" is "out",
// whose partial package goes beside it, not into it). A ".." stays: after a symbolic
// link it is not where the text says.
fs::path OutDir(const std::string& given) {
    fs::path out = text::PathFromUtf8(given);
    // "out/" has no file name and "out/." has the name "."; both step up to "out". A lone "." has
    // no parent path and "/" is its own parent, so the last two conditions end the loop there.
    while ((!out.has_filename() || out.filename() == ".") && out.has_parent_path() &&
           out.parent_path() != out) {
        out = out.parent_path();
    }
    return out;
}

// Why the package cannot be made in `out_dir`, or empty. Checked before anything is
// made: inside a tree, even the partial package would be part of the next patch made
// from that tree.
std::string OutDirProblem(const std::vector<VersionedTree>& trees, const fs::path& out_dir) {
    if (const VersionedTree* holder = TreeHolding(trees, out_dir)) {
        return "lies in the tree of version " + holder->version + " (" +
               text::Utf8Of(holder->tree) + "); give an output folder outside every tree";
    }
    std::error_code ec;
    // symlink_status looks at a link itself and not at its target, so any symbolic link is refused
    // here, even one that leads nowhere or to an empty folder.
    if (fs::exists(fs::symlink_status(out_dir, ec)) &&
        !(fs::is_directory(fs::symlink_status(out_dir, ec)) && fs::is_empty(out_dir, ec))) {
        return "already exists (give a new or empty folder)";
    }
    return "";
}

// Warns when the baseline shuts out a version given from it on, and names the earliest
// --baseline that would not.
void WarnOfVersionsShutOut(const std::vector<VersionedTree>& trees, size_t baseline) {
    const std::vector<std::string> refused = ShutOut(trees, baseline);
    if (refused.empty()) {
        return;
    }
    std::string names;
    for (const std::string& version : refused) {
        names += (names.empty() ? "" : ", ") + version;
    }
    const std::optional<std::string> better = BaselineLettingAllIn(trees);
    std::cerr << "lumvex-pack: warning: with the baseline " << trees[baseline].version
              << " the patcher refuses " << names << " (" << BelowBaselineBoxText()
              << "): each component of a client's version must reach the baseline's; "
              << (better ? "--baseline " + *better + " lets every version from it on in"
                         : "no version given before the last lets every version from it on "
                           "in as --baseline")
              << "\n";
}

// Why the patcher program at `patcher` cannot go into the package; empty when it can:
// it must be a readable file whose name is none of the package's own files.
std::string PatcherProblem(const fs::path& patcher, const std::vector<std::string>& own_names) {
    // The error_code form answers false for a path that cannot be examined, instead of throwing.
    std::error_code error;
    if (!fs::is_regular_file(patcher, error)) {
        return "not a file";
    }
    const std::string name = text::Utf8Of(patcher.filename());
    for (const std::string& own : own_names) {
        // Compared by Windows rules on every platform: the package is unpacked by Windows players
        // too, where names the system treats as equal cannot lie side by side in one folder.
        if (format::SameOnWindows(name, own)) {
            return "its name is the package's own " + own;
        }
    }
    return "";
}

// Copies the patcher program into the package folder under its own name, flushed, with
// the executable bit where the system has one.
bool CopyPatcher(const fs::path& patcher, const fs::path& package_dir) {
    std::ifstream in(patcher, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened has the stream's fail bit set without the end-of-file bit,
    // and is refused here before an empty copy is made.
    if (!in.good() && !in.eof()) {
        return false;
    }
    const fs::path copy = package_dir / patcher.filename();
    io::UniqueFd fd = io::Open(text::Utf8Of(copy), io::kOpenWrite | io::kOpenCreateNew, 0755);
    return fd.valid() && io::WriteAll(fd.get(), content.data(), content.size()) == 0 &&
           io::Fsync(fd.get()) == 0;
}

// The order of the stages matters. Everything that can be wrong with the arguments is checked
// first and ends in kExitUsage, before anything is written. Failures after that give
// kExitMakeFailed and leave OUT_DIR as it was, because only the rename near the end touches it.
int RunPackage(const PackageOptions& options) {
    // From here on, an interrupt is noticed and the partial package removed.
    const InterruptCatcher catcher;
    std::vector<VersionedTree> trees;
    std::string error;
    if (!ParseVersionedTrees(options.trees, &trees, &error)) {
        return Fail(error, kExitUsage);
    }
    if (trees.size() < 2) {
        return Fail("give at least two VERSION=TREE_DIR, oldest first", kExitUsage);
    }
    const std::string baseline = options.baseline.value_or(trees.front().version);
    const auto base = std::find_if(trees.begin(), trees.end(),
                                   [&](const VersionedTree& t) { return t.version == baseline; });
    // The last version cannot be the baseline, as no step would follow it. This check also makes
    // `base + 1` valid below and guarantees at least one step, which ConcurrentSteps and
    // `steps.front()` rely on.
    if (base == trees.end() || base + 1 == trees.end()) {
        return Fail("--baseline " + baseline + ": not one of the versions given before the last",
                    kExitUsage);
    }
    std::map<std::string, std::string> dates;
    for (const std::string& arg : options.dates) {
        const size_t equals = arg.find('=');
        const std::string version = arg.substr(0, equals);
        // Without a "=", the whole argument becomes the version and the date stays empty, which
        // IsDate then refuses.
        const std::string date = equals == std::string::npos ? "" : arg.substr(equals + 1);
        // Only versions after the baseline get a patch. With versions 1.0, 1.1 and 1.2 and the
        // baseline 1.1, a date is accepted for 1.2 alone.
        const bool patched = std::any_of(
            base + 1, trees.end(), [&](const VersionedTree& t) { return t.version == version; });
        if (!patched || !IsDate(date)) {
            return Fail(
                "--date " + arg +
                    ": expected VERSION=YYYY/MM/DD, a day of the calendar, for a version that "
                    "gets a patch",
                kExitUsage);
        }
        // When a version is given twice, the later date replaces the earlier one.
        dates[version] = date;
    }

    const fs::path out_dir = OutDir(options.out_dir);
    if (const std::string problem = OutDirProblem(trees, out_dir); !problem.empty()) {
        return Fail(options.out_dir + ": " + problem, kExitUsage);
    }
    if (options.patcher) {
        std::vector<std::string> own_names = {kPatchListFileName};
        // The patch names are known from the versions alone, so a clash with the patcher's name is
        // found before any patch is made.
        for (auto it = base + 1; it != trees.end(); ++it) {
            own_names.push_back(DiffPatchName(it->version));
        }
        const std::string problem = PatcherProblem(text::PathFromUtf8(*options.patcher), own_names);
        if (!problem.empty()) {
            return Fail("--patcher " + *options.patcher + ": " + problem, kExitUsage);
        }
    }
    // Readable by all, as the package's folder will be (mkdtemp gives 0700).
    TempFolder partial(PartialPrefix(out_dir), fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
    if (partial.path().empty()) {
        return Fail(options.out_dir + ": cannot make a folder beside it", kExitMakeFailed);
    }

    std::vector<Step> steps;
    PackageList list;
    list.baseline = baseline;
    list.launcher = options.launcher.value_or(baseline);
    // Pairs each tree with the one before it: versions A, B and C with the baseline A give the
    // steps A to B and B to C. The list gets its entries in the same order, and before the step is
    // moved away.
    for (auto it = base + 1; it != trees.end(); ++it) {
        Step step;
        step.from = &*(it - 1);
        step.to = &*it;
        step.date = dates.count(it->version) ? dates[it->version] : Today();
        step.file_name = DiffPatchName(it->version);
        list.diffs.push_back({it->version, step.file_name, step.date});
        steps.push_back(std::move(step));
    }
    MakeSteps(steps, partial, options);

    LeftOut left_out;
    // All patches have been tried by now. The failure reported is the first in version order,
    // whichever failed first in time.
    for (const Step& step : steps) {
        if (!step.ok) {
            return Fail(step.to->version + ": " + step.error, kExitMakeFailed);
        }
        // A tree between two steps is read by both, so the same path can turn up twice. insert
        // keeps the first entry, and each path is printed once for the whole package.
        left_out.insert(step.left_out.begin(), step.left_out.end());
    }
    const fs::path list_path = partial.path() / kPatchListFileName;
    if (!WriteNewFile(list_path, RenderPackageList(list))) {
        return Fail(text::Utf8Of(list_path) + ": cannot be written", kExitMakeFailed);
    }
    if (options.patcher && !CopyPatcher(text::PathFromUtf8(*options.patcher), partial.path())) {
        return Fail("--patcher " + *options.patcher + ": cannot be copied into the package",
                    kExitMakeFailed);
    }
    // The list and the patcher's copy were flushed as they were written; the patch files are
    // flushed here.
    for (const Step& step : steps) {
        if (!SyncFile(partial.path() / text::PathFromUtf8(step.file_name))) {
            return Fail(step.file_name + ": cannot be flushed to the disk", kExitMakeFailed);
        }
    }
    if (Interrupted()) {  // the last moment the package can still be taken back
        return Interruption(partial);
    }
    std::error_code renamed;
    // Flushed before the rename, so that the final name does not reach the disk ahead of the
    // folder's contents.
    if (!SyncFolder(partial.path())) {
        return Fail(io::CannotText(options.out_dir, "be put in place", errno), kExitMakeFailed);
    }
    // OutDirProblem has made sure that the target is absent or an empty folder, which a POSIX
    // rename may replace.
    fs::rename(partial.path(), out_dir, renamed);
    if (renamed) {
        return Fail(io::CannotText(options.out_dir, "be put in place", renamed), kExitMakeFailed);
    }
    partial.Keep();
    // Flushes the parent, where the rename is recorded. The result is not used: the package is
    // already in place under its final name.
    SyncFolder(out_dir.parent_path().empty() ? fs::path(".") : out_dir.parent_path());

    // Printed only now, so standard output does not describe a package that was never put in
    // place.
    for (const Step& step : steps) {
        std::cout << step.file_name << ": " << step.from->version << " -> " << step.to->version
                  << ", " << step.date << ", " << step.summary.operations << " operations, "
                  << step.summary.patch_size << " bytes\n";
    }
    for (const auto& [path, reason] : left_out) {
        std::cout << "left out " << path << ": " << reason << "\n";
    }
    std::cout << options.out_dir << ": " << kPatchListFileName << " with " << steps.size()
              << " patches, baseline " << list.baseline << ", launcher " << list.launcher;
    if (options.patcher) {
        std::cout << ", patcher " << text::Utf8Of(text::PathFromUtf8(*options.patcher).filename());
    }
    std::cout << "\n";
    // Only a warning: the package stays as made and the exit status is still kExitOk.
    WarnOfVersionsShutOut(trees, static_cast<size_t>(base - trees.begin()));
    // Each tree once: the first patch's old tree, then every patch's new one.
    const Step& first = steps.front();
    WarnWindowsNames(std::cerr,
                     "tree " + first.from->version + " " + text::Utf8Of(first.from->tree),
                     first.summary.old_tree_names);
    for (const Step& step : steps) {
        WarnWindowsNames(std::cerr, "tree " + step.to->version + " " + text::Utf8Of(step.to->tree),
                         step.summary.new_tree_names);
    }
    return kExitOk;
}

}  // namespace

// The lambda's copy of the shared_ptr keeps the options alive until parsing is over and the
// command runs. `exit_status` must stay valid until then.
void AddPackageCommand(CLI::App& app, int* exit_status) {
    auto options = std::make_shared<PackageOptions>();
    CLI::App* command = app.add_subcommand(
        "package",
        "Make a whole patch package in OUT_DIR from the installation trees of the released "
        "client versions, oldest first: one patch per step from the baseline on, named "
        "client_<VERSION>.lvp (made as by `make`, several at once where memory allows), and "
        "the patch list " +
            std::string(kPatchListFileName) +
            " naming them in order, with the baseline as the client full-patch version. Steps "
            "before the baseline get no patch: no client below it is patched. "
            "The patcher takes a client only when each component of its version reaches the "
            "baseline's (with the baseline 1.0.9 it refuses 1.1.0): a warning on stderr names "
            "the versions from the baseline on that it would refuse, and the earliest --baseline "
            "that would let every version from it on in. Names Windows players could not "
            "receive are named on stderr, tree by tree, as `make` names them. "
            "OUT_DIR is made whole or not at all: the package is assembled in a hidden folder "
            "beside it and renamed into place once complete; OUT_DIR must not exist or be empty, "
            "and must lie outside every TREE_DIR. With --patcher the patcher program goes into "
            "the package too, so that players get one folder to put into their installation and "
            "start the patcher from. " +
            std::string(kStopRequest) +
            " stops it and removes what was made. Progress shows on a terminal.\n"
            "Exit status: 0 written, 5 a tree cannot be read or a file cannot be written (no "
            "OUT_DIR is left), 64 bad usage, 130 interrupted (nothing is left).");
    command->add_option("OUT_DIR", options->out_dir, "The package folder to make")->required();
    command
        ->add_option("VERSION=TREE_DIR", options->trees,
                     "Two or more released versions with their installation trees, oldest "
                     "first")
        ->required();
    // One value per --date. The trees are a list of any length, so a greedy option would take the
    // VERSION=TREE_DIR arguments after it as dates.
    command
        ->add_option("--date", options->dates,
                     "The date the patch list gives the patch to VERSION (repeatable; default "
                     "today)")
        ->type_name("VERSION=YYYY/MM/DD")
        ->allow_extra_args(false);
    command->add_option("--baseline", options->baseline,
                        "The client full-patch version players must reach (default the first "
                        "version)");
    command->add_option("--launcher", options->launcher,
                        "The launcher full-patch version (default the baseline)");
    command
        ->add_option("--level", options->level,
                     "zstd compression level, as for `make` (default 22)")
        ->check(CLI::Range(1, 22));
    command
        ->add_option("--exclude", options->leave_out.patterns,
                     "Leave out what PATTERN matches, as for `make` (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    command->add_option("--patcher", options->patcher,
                        "A patcher program (Lumvex.exe for Windows players) to copy into the "
                        "package under its own name");
    command->callback([options, exit_status] { *exit_status = RunPackage(*options); });
}

}  // namespace lumvex::pack
