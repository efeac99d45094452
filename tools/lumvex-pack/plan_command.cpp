/*
 * Works out which patches would apply from a package and prints them without applying them. The
 * subcommand's callback runs after parsing: it loads the list and the installed version through
 * StartUp, turns each failure into its own message and exit status, and otherwise walks the chain,
 * printing a line per entry. The chain goes to stdout and failures go to stderr, so a script can
 * read the output as plain data.
 */
#include "tools/lumvex-pack/plan_command.h"

#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>

#include "catalog/catalog.h"
#include "patchrun/chain.h"
#include "patchrun/startup.h"
#include "text/paths.h"
#include "text/utf.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex::pack {
namespace {

namespace fs = std::filesystem;

// Filled by the option parser before RunPlan reads it; `installed` stays unset when the option is
// not given.
struct PlanOptions {
    std::string package_dir;
    std::optional<std::string> installed;
};

// Used for output only: text that does not convert shows as "?" instead of stopping the run.
std::string Narrow(const std::u16string& s) {
    return text::ToUtf8(s).value_or("?");
}

std::u16string Wide(const std::string& s) {
    return text::ToUtf16(s).value_or(u"");
}

// Gives the version's text and then the numbers read from it, since the text may leave out a
// component.
std::string Describe(const SPatchVersion& v) {
    return Narrow(v.strVer) + " (" + std::to_string(v.nMajor) + "." + std::to_string(v.nMinor) +
           "." + std::to_string(v.nBuild) + ")";
}

int RunPlan(const PlanOptions& options) {
    const fs::path package = text::PathFromUtf8(options.package_dir);
    // The second place is the package's parent, the installation folder whose version file is read
    // when --installed is absent.
    const RunPlaces places{Wide(text::Utf8Of(package)), Wide(text::Utf8Of(package / ".."))};
    StartupOptions checks;
    checks.check_programs = false;  // an operator may plan outside an installation
    if (options.installed) {
        checks.installed_version = Wide(*options.installed);
    }
    // The catalogue is used only when the status is ready or below the baseline; the other cases
    // return without touching it.
    Startup startup = StartUp(places, checks);
    switch (startup.status) {
        case StartupStatus::kReady:
            break;
        case StartupStatus::kProgramMissing:  // not checked here
        case StartupStatus::kPatchListUnreadable:
            std::cerr << "lumvex-pack: cannot read the patch list "
                      << std::quoted(text::Utf8Of(package / kPatchListFileName)) << "\n";
            return kExitPatchListUnreadable;
        case StartupStatus::kVersionFileUnreadable:
            std::cerr << "lumvex-pack: cannot read the installed version file "
                      << std::quoted(text::Utf8Of(package / ".." / kCurVerFileName)) << "\n";
            return kExitInstalledVersionUnreadable;
        case StartupStatus::kBelowBaseline:
            std::cerr << "lumvex-pack: the installed client version "
                      << Describe(startup.catalogue->m_ClientVer)
                      << " does not reach the client full-patch version "
                      << Describe(startup.catalogue->m_ClientFull.ver) << " in every component\n";
            return kExitBelowBaseline;
    }

    // Walk the chain exactly as the patcher does: take the next newer entry, record it
    // as applied, search again from the top of the list. Each entry comes at most once.
    WalkChain(*startup.catalogue, [](const SPatchEntry& entry) {
        std::cout << Narrow(entry.ver.strVer) << '\t' << Narrow(entry.strFileName) << '\t'
                  << Narrow(entry.strDate) << '\n';
        // True counts the entry as applied, so the walk goes on to the next one.
        return true;
    });
    return kExitOk;
}

}  // namespace

void AddPlanCommand(CLI::App& app, int* exit_status) {
    // Shared because the parser writes into the options and the callback reads them after this
    // function has returned; the callback's copy keeps them alive. `exit_status` must likewise
    // stay valid until parsing is over.
    auto options = std::make_shared<PlanOptions>();
    CLI::App* plan = app.add_subcommand(
        "plan",
        "Show which patches the patcher would apply from a package, in order, without "
        "changing anything. Prints one line per patch: version, patch file and date, "
        "separated by tabs. Each patch is listed at most once: one whose version text leaves "
        "out a component (\"1.0\") does not lift an installed negative component (1.0.-1 "
        "stays 1.0.-1), and the patcher, too, applies it once and goes on with the next.\n"
        "Exit status: 0 success (the chain may be empty), 2 the patch list cannot be read, "
        "3 the installed version cannot be read, 4 the installed version does not reach the "
        "client full-patch baseline, 64 bad usage.");
    plan->add_option("PACKAGE_DIR", options->package_dir,
                     "Patch package folder holding " + std::string(kPatchListFileName))
        ->required();
    plan->add_option("--installed", options->installed,
                     "Installed client version (default: read from PACKAGE_DIR/../" +
                         std::string(kCurVerFileName) + ")");
    plan->callback([options, exit_status] { *exit_status = RunPlan(*options); });
}

}  // namespace lumvex::pack
