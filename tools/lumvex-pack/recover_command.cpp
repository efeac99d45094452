#include "tools/lumvex-pack/recover_command.h"

#include <iostream>
#include <string>

#include "engine/apply/apply.h"
#include "engine/apply/run_lock.h"
#include "text/utf.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex::pack {
namespace {

// What the engine's recovery leaves to us: the temporary files of a version-file save
// that was killed half way.
bool RemoveVersionFileLeftovers(const std::string& install_dir) {
    const auto path = text::ToUtf16(install_dir + "/" + kCurVerFileName);
    if (path && RemoveCurPatchVerLeftovers(*path)) {
        return true;
    }
    std::cerr << "lumvex-pack: " << install_dir << ": cannot remove what an interrupted save of "
              << kCurVerFileName << " left\n";
    return false;
}

// Takes the run lock, first removing what stands in the lock file's place where that
// loses nothing (a link, a special file, an empty folder), which every run refuses.
apply::RunLock TakeRepairedRunLock(const std::string& install_dir) {
    apply::RunLock lock = apply::RunLock::Take(install_dir);
    if (lock.status() != apply::RunLock::Status::kUnusable) {
        return lock;
    }
    std::string done;
    std::string error;
    if (!apply::RepairRunLock(install_dir, &done, &error)) {
        std::cerr << "lumvex-pack: " << error << "\n";
        return lock;
    }
    if (!done.empty()) {
        std::cout << install_dir << ": " << done << "\n";
    }
    return apply::RunLock::Take(install_dir);
}

int RunRecover(const std::string& install_dir) {
    // Held across both steps, so that no patcher run starts in between.
    const apply::RunLock lock = TakeRepairedRunLock(install_dir);
    if (!lock.held()) {
        std::cerr << "lumvex-pack: " << lock.error() << "\n";
        return lock.status() == apply::RunLock::Status::kBusy ? kExitFolderBusy
                                                              : kExitRecoverFailed;
    }
    if (!RemoveVersionFileLeftovers(install_dir)) {
        return kExitRecoverFailed;
    }
    std::string error;
    switch (apply::RecoverFolder(install_dir, &error)) {
        case apply::Recovery::kNothingToDo:
            std::cout << install_dir << ": nothing to recover\n";
            return kExitOk;
        case apply::Recovery::kUndone:
            std::cout << install_dir << ": an interrupted patch was undone; the folder holds the "
                      << "tree from before it\n";
            return kExitOk;
        case apply::Recovery::kCompleted:
            std::cout << install_dir << ": an interrupted patch was completed; the folder holds "
                      << "the patched tree\n";
            return kExitOk;
        case apply::Recovery::kCleanedUp:
            std::cout << install_dir << ": removed what an interrupted patch left; it had changed "
                      << "nothing\n";
            return kExitOk;
        case apply::Recovery::kBusy:
            std::cerr << "lumvex-pack: " << error << "\n";
            return kExitFolderBusy;
        case apply::Recovery::kFailed:
            break;
    }
    std::cerr << "lumvex-pack: " << error << "\n";
    return kExitRecoverFailed;
}

}  // namespace

void AddRecoverCommand(CLI::App& app, int* exit_status) {
    auto install_dir = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "recover",
        "Finish or undo an apply that was interrupted in INSTALL_DIR (killed, crashed, or cut "
        "off by a power loss), so that the folder holds exactly the tree from before the "
        "patch or exactly the patched tree, and remove what it left. The engine does the "
        "same by itself at the start of every apply; this does it on demand.\n"
        "Exit status: 0 done (or nothing to do), 12 something could not be put back or "
        "removed (the message says what; nothing still needed is removed), 13 a patch is "
        "being applied to the folder right now, 64 bad usage. It also removes the temporary "
        "files of an interrupted save of " +
            std::string(kCurVerFileName) +
            ", and what stands in the place of "
            "the run lock's file when that is not a file and removing it loses nothing (a "
            "symbolic link, a FIFO or other special file, an empty folder).");
    command->add_option("INSTALL_DIR", *install_dir, "The installation folder")->required();
    command->callback([install_dir, exit_status] { *exit_status = RunRecover(*install_dir); });
}

}  // namespace lumvex::pack
