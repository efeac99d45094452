/*
 * Replays an update from each given version in a scratch copy and compares the result with the
 * newest tree. The command's callback enters RunCheckPackage, which sorts the versions by their
 * standing against the baseline and hands those that reach it to CheckFrom. CheckFrom copies the
 * tree, writes a version file, runs the patcher's start-up and chain, then checks the version file
 * and, through Differences, the files. Each step reports through `*line` and an Outcome, and an
 * interrupt is polled between steps because it must end the whole command, not count as a failed
 * version.
 */
#include "tools/lumvex-pack/check_package_command.h"

#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "io/io.h"
#include "io/terminal.h"
#include "patching/patching.h"
#include "patchrun/patch_run.h"
#include "patchrun/startup.h"
#include "text/paths.h"
#include "text/utf.h"
#include "tools/lumvex-pack/baseline.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "tools/lumvex-pack/interrupt.h"
#include "tools/lumvex-pack/leave_out.h"
#include "tools/lumvex-pack/temp_folder.h"
#include "tools/lumvex-pack/tree_copy.h"
#include "tools/lumvex-pack/versioned_trees.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex::pack {
namespace {

namespace fs = std::filesystem;

struct CheckOptions {
    std::string package_dir;
    std::vector<std::string> trees;
    LeaveOutRules leave_out;
};

// Text that cannot be converted becomes empty here, while Narrow gives "?" so that a report line
// still shows something in its place.
std::u16string Wide(const std::string& s) {
    return text::ToUtf16(s).value_or(u"");
}
std::string Narrow(const std::u16string& s) {
    return text::ToUtf8(s).value_or("?");
}

// Where scratch copies go: the system's temporary folder ($TMPDIR, else /tmp on POSIX;
// %TMP%, else %TEMP%, on Windows), or the current folder when it has none.
fs::path ScratchPrefix() {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    return (ec ? fs::path(".") : folder) / "lumvex-check-";
}

// What a patch carries of a tree: its folders and files (with the executable bit), minus
// what patches leave out.
struct Entry {
    bool folder = false;
    bool executable = false;
};
using Listing = std::map<std::string, Entry>;

// Fills `*listing` with paths relative to `root`, in UTF-8 with forward slashes, so that trees
// under different roots can be matched by key. On false, `*error` is set and the listing may be
// partial.
bool ListTree(const fs::path& root, const LeaveOutRules& rules, Listing* listing,
              std::string* error) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = text::GenericUtf8Of(it->path().lexically_relative(root));
        // The status is the link's own, not its target's, so a link to a folder is not listed as a
        // folder.
        const fs::file_status status = it->symlink_status(ec);
        const bool folder = fs::is_directory(status);
        if (LeaveOutReason(rules, relative, it->path(), folder)) {
            if (folder) {
                // Leaving out a folder leaves out all that is in it. This must be set before the
                // loop's increment, which would otherwise step into the folder.
                it.disable_recursion_pending();
            }
            continue;
        }
        (*listing)[relative] = {folder,
                                (status.permissions() & fs::perms::owner_exec) != fs::perms::none};
    }
    // A failed increment also ends the loop, so only `ec` tells a broken walk from a finished one.
    if (ec) {
        *error = io::CannotText(text::Utf8Of(root), "be read", ec);
        return false;
    }
    return true;
}

// Compares sizes first, which is cheap, then the bytes in blocks of 1 MiB. Two files of 2.5 MiB
// take three reads; the third comes up short, sets end of file on both streams and ends the loop.
bool SameContent(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // A failed file_size returns the largest possible value, so one failure makes the sizes
    // differ; `ec` covers the case where both fail and the values are equal.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) {
        return false;
    }
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
            return false;
        }
    }
    // A file that could not be opened, or a read that broke off, leaves the loop without end of
    // file and so counts as different.
    return fa.eof() && fb.eof();
}

// The paths where `result` differs from `wanted`, each with what is wrong; empty when
// they are the same.
std::vector<std::string> Differences(const fs::path& result, const fs::path& wanted,
                                     const LeaveOutRules& rules, std::string* error) {
    Listing got;
    Listing want;
    // The empty list returned here does not mean the trees are the same. The caller has to look at
    // `*error`, and at Interrupted() for the return inside the loop below, before it trusts an
    // empty result.
    if (!ListTree(result, rules, &got, error) || !ListTree(wanted, rules, &want, error)) {
        return {};
    }
    std::vector<std::string> differences;
    for (const auto& [path, entry] : want) {
        if (Interrupted()) {  // the caller stops too
            return {};
        }
        // The tests run from coarse to fine and the first that fails is the one reported, so a
        // path gets one line at most and contents are read only when kind and executable bit
        // already agree.
        const auto found = got.find(path);
        if (found == got.end()) {
            differences.push_back(path + " missing");
        } else if (found->second.folder != entry.folder) {
            differences.push_back(path +
                                  (entry.folder ? " should be a folder" : " should be a file"));
        } else if (!entry.folder && found->second.executable != entry.executable) {
            differences.push_back(path + " executable bit differs");
        } else if (!entry.folder && !SameContent(result / text::PathFromUtf8(path),
                                                 wanted / text::PathFromUtf8(path))) {
            differences.push_back(path + " content differs");
        }
    }
    // The first pass looks up only wanted paths, so files left over in the result need this second
    // one. If a folder should have become a file, the first pass names the folder and this one
    // names what is still inside it.
    for (const auto& [path, entry] : got) {
        if (!want.count(path)) {
            differences.push_back(path + " should not be there");
        }
    }
    return differences;
}

// RunCheckPackage counts kArrived and kFailed as checked versions; kInterrupted ends the command
// without a result line for that version.
enum class Outcome { kArrived, kFailed, kInterrupted };

// After an interrupt: removes the scratch folder now and says in `*line` what could not be
// removed (empty when nothing).
Outcome Interruption(TempFolder& scratch, std::string* line) {
    line->clear();
    scratch.Remove(line);
    return Outcome::kInterrupted;
}

// The user interface check-package gives the patcher's run: nothing is shown. The
// engine's notices are kept for the report, and an interrupt becomes the patcher's
// cancel, which the engine sees at its next call.
class CheckRunUi final : public IRunUi {
  public:
    void InitProgress(int32_t) override {}
    void StepProgress() override {}
    // The text is copied into a string, so `caption` need not outlive the call.
    void ShowEngineNotification(const char* caption) override { notices.emplace_back(caption); }
    void ProcessPendingEvents() override {
        if (Interrupted()) {
            g_bCancelPatch = true;
        }
    }
    void ShowMessage(const std::u16string&) override {}

    std::vector<std::string> notices;
};

// Why a run that did not end with kDone failed, with the engine's notices.
std::string RunFailureText(const RunResult& run, const std::vector<std::string>& notices) {
    std::string text;
    // `run.failed` is read only for kApply and kRecord, the failures that concern one patch. A new
    // case must not use it unless the run sets it.
    switch (run.failure) {
        case RunFailure::kApply:
            text = Narrow(run.failed->strFileName) + " failed";
            break;
        case RunFailure::kRecord:
            text = Narrow(run.failed->strFileName) +
                   " applied, but the version file could not be rewritten, so the patcher "
                   "fails the update there";
            break;
        case RunFailure::kStart:
        case RunFailure::kNone:
            text = "the patcher's run could not start";
            break;
    }
    for (size_t i = 0; i < notices.size(); ++i) {
        // With the notices "a" and "b" the text ends in " failed: a; b".
        text += (i == 0 ? ": " : "; ") + notices[i];
    }
    return text;
}

// Starts from `start` in a scratch copy, runs the patcher's chain with the package,
// and says in `*line` where it arrived: kArrived at `newest`, or kFailed. On an interrupt
// (between two files of the copy, after an apply, during the comparison) it removes the
// scratch copy and returns kInterrupted.
Outcome CheckFrom(const VersionedTree& start, const VersionedTree& newest, const fs::path& package,
                  const LeaveOutRules& rules, std::string* line) {
    TempFolder scratch(ScratchPrefix(), fs::perms::owner_all);
    // An empty path is the sign that the folder could not be made, and errno has to be read before
    // another call can change it.
    if (scratch.path().empty()) {
        *line = io::CannotText("make a scratch folder", errno);
        return Outcome::kFailed;
    }
    const fs::path install = scratch.path() / "install";
    std::string copy_error;
    switch (CopyTree(start.tree, install, Interrupted, &copy_error)) {
        case CopyResult::kCopied:
            break;
        case CopyResult::kStopped:
            return Interruption(scratch, line);
        case CopyResult::kFailed:
            *line = "cannot copy the tree to a scratch folder: " + copy_error;
            return Outcome::kFailed;
    }
    // The installation as a player of this version has it: its own version file.
    const RunPlaces places{Wide(text::Utf8Of(package)), Wide(text::Utf8Of(install))};
    const std::u16string version_path = Wide(text::Utf8Of(install / kCurVerFileName));
    CPatchVerInfo info;
    if (!LoadPatchVerList(info, Wide(text::Utf8Of(package / kPatchListFileName)), u"")) {
        *line = "the patch list cannot be read";
        return Outcome::kFailed;
    }
    // The list must be loaded first: the launcher version is copied out of it, so the scratch
    // installation has the package's own full launcher version and only the client version is that
    // of `start`.
    ParseVersionString(info.m_ClientVer, Wide(start.version));
    info.m_strClientDate = u"0000";
    info.m_LauncherVer = info.m_LauncherFull.ver;
    // The file has to be on disk before StartUp, which is given only the two folders and not
    // `info`.
    if (!SaveCurPatchVer(info, version_path)) {
        *line = "cannot write the scratch version file";
        return Outcome::kFailed;
    }

    // And now as the patcher: its start-up checks, then its run. The installation's two
    // programs are not asked for: a release tree may be checked without them.
    StartupOptions checks;
    checks.check_programs = false;
    const Startup startup = StartUp(places, checks);
    // RunCheckPackage passes on only versions that reach the baseline by its own test; here the
    // patcher's start-up gives its verdict as well.
    if (startup.status == StartupStatus::kBelowBaseline) {
        *line = RefusalText(Narrow(startup.catalogue->m_ClientFull.ver.strVer));
        return Outcome::kFailed;
    }
    if (startup.status != StartupStatus::kReady) {
        *line = "the patch list or the version file cannot be read";
        return Outcome::kFailed;
    }
    // Progress goes to standard error, and only to a terminal, so standard output keeps just the
    // result lines.
    if (io::StandardErrorIsTerminal()) {
        std::cerr << start.version << ": applying the chain\n";
    }
    CheckRunUi ui;
    // The interface is registered before the run and stays so until this function returns, so `ui`
    // must be declared ahead of it and outlive it.
    const ScopedPatchUi registered(&ui);
    const RunResult run = RunPatchChain(*startup.catalogue, places, ui);
    // A run the engine cancelled for an interrupt (or that completed meanwhile) is an
    // interruption, not a failure of the package.
    if (Interrupted()) {
        return Interruption(scratch, line);
    }

    std::string chain = "chain:";
    for (const SPatchEntry* entry : run.recorded) {
        chain += " " + Narrow(entry->ver.strVer);
    }
    // An empty chain is no failure in itself: the newest version has nothing to apply and goes on
    // to the same checks, with "chain: none" in its line.
    if (run.recorded.empty()) {
        chain += " none";
    }
    if (run.end != RunEnd::kDone) {
        *line = chain + "; " + RunFailureText(run, ui.notices);
        return Outcome::kFailed;
    }
    CPatchVerInfo installed;
    // The version is read back from the file, not taken from the catalogue in memory, so this
    // tests what the run really wrote.
    if (!LoadCurPatchVer(installed, version_path) ||
        installed.m_ClientVer.strVer != Wide(newest.version)) {
        *line = chain + "; the version file says " + Narrow(installed.m_ClientVer.strVer) +
                ", not " + newest.version;
        return Outcome::kFailed;
    }
    std::string error;
    const std::vector<std::string> differences = Differences(install, newest.tree, rules, &error);
    // This must come before the tests of `error` and `differences`: an interrupted comparison
    // returns an empty list, which would otherwise pass for an arrival.
    if (Interrupted()) {
        return Interruption(scratch, line);
    }
    if (!error.empty()) {
        *line = chain + "; " + error;
        return Outcome::kFailed;
    }
    if (!differences.empty()) {
        *line = chain + "; differs from the " + newest.version + " tree:";
        // At most five differences are named and the rest are counted: with seven, the line ends
        // in ", and 2 more".
        for (size_t i = 0; i < differences.size() && i < 5; ++i) {
            *line += (i == 0 ? " " : ", ") + differences[i];
        }
        if (differences.size() > 5) {
            *line += ", and " + std::to_string(differences.size() - 5) + " more";
        }
        return Outcome::kFailed;
    }
    *line = chain + "; arrives at " + newest.version;
    return Outcome::kArrived;
}

// Bad arguments and an unreadable patch list end the command before any tree is copied. After that
// a failed version does not stop the loop, so one run reports on all of them.
int RunCheckPackage(const CheckOptions& options) {
    // From here on, an interrupt is noticed and the scratch copy removed.
    const InterruptCatcher catcher;
    std::vector<VersionedTree> trees;
    std::string error;
    if (!ParseVersionedTrees(options.trees, &trees, &error)) {
        std::cerr << "lumvex-pack: " << error << "\n";
        return kExitUsage;
    }
    std::error_code ec;
    // The path is made absolute once, so what is handed to the patcher does not depend on the
    // current folder.
    const fs::path package = fs::absolute(text::PathFromUtf8(options.package_dir), ec);
    CPatchVerInfo list;
    if (ec || !LoadPatchVerList(list, Wide(text::Utf8Of(package / kPatchListFileName)), u"")) {
        std::cerr << "lumvex-pack: cannot read the patch list in " << options.package_dir << "\n";
        return kExitPatchListUnreadable;
    }
    // The last tree given is the target, which is why the order of the arguments matters. back()
    // needs a list that is not empty, and the command line requires at least one entry.
    const VersionedTree& newest = trees.back();
    const std::string baseline = Narrow(list.m_ClientFull.ver.strVer);
    size_t below = 0;
    size_t checked = 0;
    size_t arrived = 0;
    for (const VersionedTree& start : trees) {
        if (Interrupted()) {
            return ReportInterrupted();
        }
        std::string line;
        // Starting from kFailed lets the kRefused case below set only its text.
        Outcome outcome = Outcome::kFailed;
        switch (StandingAgainst(start.parsed, list.m_ClientFull.ver)) {
            case BaselineStanding::kBelow:  // the operator's choice of baseline
                std::cout << start.version << ": below the baseline " << baseline
                          << ", not patched (by design)\n";
                ++below;
                // This continues the loop over the trees, past the counting below, so a version
                // under the baseline affects neither `checked` nor the exit status.
                continue;
            case BaselineStanding::kRefused:
                line = RefusalText(baseline);
                break;
            case BaselineStanding::kReaches:
                outcome = CheckFrom(start, newest, package, options.leave_out, &line);
                break;
        }
        if (outcome == Outcome::kInterrupted) {
            return ReportInterrupted(line);
        }
        const bool ok = outcome == Outcome::kArrived;
        // Flushed per version, because the next check copies a whole tree and may take long.
        std::cout << start.version << ": " << (ok ? "ok" : "FAILED") << ", " << line << "\n"
                  << std::flush;
        ++checked;
        arrived += ok;
    }
    // Without this test, nothing checked would give 0 of 0 and end as a success in the comparison
    // of the last line.
    if (checked == 0) {
        std::cerr << "lumvex-pack: every version given is below the baseline " << baseline << "\n";
        return kExitCheckFailed;
    }
    std::cout << arrived << " of " << checked << " versions arrive at " << newest.version;
    if (below != 0) {
        std::cout << "; " << below << " below the baseline " << baseline
                  << ", not patched by design";
    }
    std::cout << "\n";
    // With five versions, one of them below the baseline, and three arriving, the summary says 3
    // of 4 and the status is kExitCheckFailed.
    return arrived == checked ? kExitOk : kExitCheckFailed;
}

}  // namespace

void AddCheckPackageCommand(CLI::App& app, int* exit_status) {
    // CLI11 writes into the options while parsing, after this function has returned, so they are
    // shared with the callback, which keeps them alive. `exit_status` is a plain pointer and must
    // stay valid until parsing ends.
    auto options = std::make_shared<CheckOptions>();
    CLI::App* command = app.add_subcommand(
        "check-package",
        "Prove a package before it ships. Prints one line per version given. A version "
        "older than the package's baseline is not patched, by design: its line says so. "
        "Every other version must arrive: its tree is copied to a scratch folder (in the "
        "system's temporary folder) with a version file of that version, the chain runs "
        "through the patcher's own start-up checks and patch run (its patch list and version "
        "file readers, its chain rule, the engine's binding, the version file rewritten after "
        "each patch, a failed rewrite failing the run), and the result is "
        "compared with the newest (last) tree, leaving out what patches leave out. A "
        "version at or after the baseline that the patcher refuses all the same, because "
        "one of its components is below the baseline's (1.1.0 against 1.0.9), fails. The "
        "last line counts the versions that arrive among those that must, and those below "
        "the baseline. " +
            std::string(kStopRequest) +
            " stops it and removes the scratch copy. Progress shows on a terminal.\n"
            "Exit status: 0 every version arrives, 2 the patch list cannot be read, 14 a version "
            "does not arrive (or every version is below the baseline), 64 bad usage, 130 "
            "interrupted (nothing is left).");
    command->add_option("PACKAGE_DIR", options->package_dir, "The package folder")->required();
    command
        ->add_option("VERSION=TREE_DIR", options->trees,
                     "The released versions with their installation trees, oldest first; the "
                     "last is the one every version must arrive at")
        ->required();
    // Each --exclude takes one pattern; otherwise this list option would also swallow the
    // positional arguments that follow it.
    command
        ->add_option("--exclude", options->leave_out.patterns,
                     "What the package was made to leave out (repeatable), as for `make`")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    command->callback([options, exit_status] { *exit_status = RunCheckPackage(*options); });
}

}  // namespace lumvex::pack
