/*
 * Applies one patch from the command line. RunApply checks the paths, takes the folder's run lock
 * and calls ApplyPatchFile, which passes the engine a quoted command line and OnEngineCall. While
 * the engine works, its notices and step counts reach that callback, which updates the shared
 * g_bar and answers whether to go on. ExitStatusFor then turns the engine's result into the exit
 * status.
 */
#include "tools/lumvex-pack/apply_command.h"

#include <iostream>
#include <string>

#include "engine/apply/run_lock.h"
#include "engine/lumvex_engine.h"
#include "io/terminal.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "tools/lumvex-pack/interrupt.h"

namespace lumvex::pack {
namespace {

struct ApplyOptions {
    std::string patch_file;
    std::string install_dir;
};

// What the callback draws; the engine calls back only on this thread, during the call.
struct ProgressBar {
    bool enabled = false;
    int32_t total = 0;
    int32_t done = 0;
    // -1 means that nothing is on the screen, so that 0% still gets drawn and Clear knows when
    // there is nothing to wipe.
    int drawn_percent = -1;

    void Draw() {
        // Widened to 64 bits because done * 100 would overflow 32 bits from 21,474,837 steps on.
        // The percentage is rounded down: 3 of 8 steps give 37, which fills 14 of the 40 places.
        // Until a total arrives it stays 0.
        const int percent = total > 0 ? static_cast<int>(int64_t{done} * 100 / total) : 0;
        if (!enabled || percent == drawn_percent) {
            return;
        }
        drawn_percent = percent;
        const int filled = percent * 40 / 100;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(40 - filled, ' ') << "] "
                  << percent << "%" << std::flush;
    }
    void Clear() {
        if (enabled && drawn_percent >= 0) {
            // Covers the longest bar: 47 characters, with "100%" at its end.
            std::cerr << "\r" << std::string(48, ' ') << "\r" << std::flush;
            drawn_percent = -1;
        }
    }
};

// Global because the callback's parameters leave no room for a pointer of the caller's own.
ProgressBar g_bar;

void* OnEngineCall(uint32_t id, void* param) {
    // Any non-null pointer tells the engine to go on; being static, this one stays valid after the
    // return.
    static char go_on[] = "";
    switch (id) {
        case LUMVEX_ID_NOTICE_PATCH_FILE:
        case LUMVEX_ID_NOTICE_INSTALLATION:
        case LUMVEX_ID_NOTICE_DISK_SPACE:
        case LUMVEX_ID_NOTICE_WRITE:
            // Wiped first so that the notice does not run into the bar; the next step draws the
            // bar again.
            g_bar.Clear();
            std::cerr << "lumvex-pack: " << static_cast<const char*>(param) << "\n";
            break;
        case LUMVEX_ID_STEP_TOTAL:
            g_bar.total = *static_cast<int32_t*>(param);
            g_bar.Draw();
            break;
        case LUMVEX_ID_STEP:
            ++g_bar.done;
            g_bar.Draw();
            break;
        default:
            break;
    }
    // Asked on every call, whatever its id, so an interrupt takes effect at the engine's next
    // callback.
    return Interrupted() ? nullptr : go_on;
}

int ExitStatusFor(int32_t result) {
    switch (result) {
        case LUMVEX_RESULT_APPLIED:
            return kExitOk;
        case LUMVEX_RESULT_BAD_PATCH_FILE:
            return kExitPatchUnreadable;
        case LUMVEX_RESULT_CANCELLED:
            return kExitApplyCancelled;
        case LUMVEX_RESULT_RESTORE_FAILED:
            return kExitApplyRestoreFailed;
        case LUMVEX_RESULT_BUSY:
            return kExitFolderBusy;
        // Results without a case of their own count as a failed apply, never as success.
        default:
            return kExitApplyFailed;
    }
}

}  // namespace

int32_t ApplyPatchFile(const std::string& patch_file, const std::string& install_dir) {
    const std::string command_line = "\"" + patch_file + "\" \"" + install_dir + "\" -i";
    // Starts the counts afresh, so a second call in the same process does not go on from the first
    // one's steps.
    g_bar = ProgressBar{};
    g_bar.enabled = io::StandardErrorIsTerminal();
    int32_t result = LUMVEX_RESULT_CANCELLED;
    {
        // The catcher lives only for the engine call; the block ends it before the bar is cleared.
        const InterruptCatcher catcher;
        result = LumvexApplyPatch(command_line.c_str(), OnEngineCall, 1);
    }
    g_bar.Clear();
    return result;
}

namespace {

int RunApply(const ApplyOptions& options) {
    for (const std::string* path : {&options.patch_file, &options.install_dir}) {
        // The engine gets both paths in one quoted string, where a quote inside a path would end
        // that path early.
        if (path->find('"') != std::string::npos) {
            std::cerr << "lumvex-pack: " << *path
                      << ": a path with a double quote cannot be passed to the engine\n";
            return kExitUsage;
        }
    }
    // Held until the engine has returned, so that no patcher run starts in between.
    const apply::RunLock lock = apply::RunLock::Take(options.install_dir);
    // Only a busy lock gets the status for a folder in use; any other failure to take it counts as
    // a failed apply.
    if (!lock.held()) {
        std::cerr << "lumvex-pack: " << lock.error() << "\n";
        return lock.status() == apply::RunLock::Status::kBusy ? kExitFolderBusy : kExitApplyFailed;
    }
    const int32_t result = ApplyPatchFile(options.patch_file, options.install_dir);
    if (result == LUMVEX_RESULT_APPLIED) {
        std::cout << "applied " << options.patch_file << "\n";
    } else if (result == LUMVEX_RESULT_CANCELLED) {
        std::cerr << "lumvex-pack: cancelled; " << options.install_dir << " is as it was\n";
    }
    return ExitStatusFor(result);
}

}  // namespace

void AddApplyCommand(CLI::App& app, int* exit_status) {
    // Shared because parsing happens after this function has returned: the options keep references
    // to these strings, and the callback's copy of the pointer keeps them alive. `exit_status`
    // must likewise outlive the parsing.
    auto options = std::make_shared<ApplyOptions>();
    CLI::App* command = app.add_subcommand(
        "apply",
        "Apply PATCH_FILE to INSTALL_DIR, all or nothing, through the same engine entry point "
        "and callback protocol as the patcher. A progress bar shows on a terminal; the "
        "engine's messages go to stderr. " +
            std::string(kStopRequest) +
            " cancels and leaves the folder as it was.\n"
            "Exit status: 0 applied, 6 the patch file is missing or damaged, 9 not applied (the "
            "folder is as it was), 10 cancelled, 11 a failure could not be fully undone, 13 a "
            "patch is being applied to the folder right now (by the patcher or another "
            "lumvex-pack), 64 bad usage (a path holding a double quote included).");
    command->add_option("PATCH_FILE", options->patch_file, "The patch file")->required();
    command->add_option("INSTALL_DIR", options->install_dir, "The installation folder")->required();
    command->callback([options, exit_status] { *exit_status = RunApply(*options); });
}

}  // namespace lumvex::pack
