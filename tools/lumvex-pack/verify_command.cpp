#include "tools/lumvex-pack/verify_command.h"

#include <iostream>
#include <string>

#include "engine/apply/apply.h"
#include "tools/lumvex-pack/exit_codes.h"

namespace lumvex::pack {
namespace {

struct VerifyOptions {
    std::string patch_file;
    std::string install_dir;
    bool whole_files = false;
};

int RunVerify(const VerifyOptions& options) {
    std::string error;
    const auto report = apply::VerifyPatchFile(
        options.patch_file, options.install_dir, &error,
        options.whole_files ? apply::VerifyDepth::kWholeFiles : apply::VerifyDepth::kAsApplied);
    if (!report) {
        std::cerr << "lumvex-pack: " << error << "\n";
        return kExitPatchUnreadable;
    }
    switch (report->state) {
        case apply::FolderState::kSource:
            std::cout << "source state: the patch applies\n";
            return kExitOk;
        case apply::FolderState::kPartial:
            std::cout << "source state, partly patched already: the patch applies\n";
            return kExitOk;
        case apply::FolderState::kTarget:
            std::cout << "target state: the patch is applied already\n";
            return kExitVerifyTarget;
        case apply::FolderState::kNeither:
            break;
    }
    std::cout << "neither state: " << report->differences.size()
              << (report->differences.size() == 1 ? " file differs" : " files differ") << "\n";
    for (const std::string& difference : report->differences) {
        std::cout << "  " << difference << "\n";
    }
    return kExitVerifyNeither;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, int* exit_status) {
    auto options = std::make_shared<VerifyOptions>();
    CLI::App* command = app.add_subcommand(
        "verify",
        "Tell whether INSTALL_DIR is in the patch's source state (the patch applies; files "
        "already in their new state count too), its target state, or neither, naming the "
        "files that differ. Changes nothing.\n"
        "Exit status: 0 source state, 7 target state, 8 neither, 6 the patch file or the "
        "folder cannot be read, or an interrupted apply awaits 'lumvex-pack recover', 64 bad "
        "usage.");
    command->add_option("PATCH_FILE", options->patch_file, "The patch file")->required();
    command->add_option("INSTALL_DIR", options->install_dir, "The installation folder")->required();
    command->add_flag("--whole-files", options->whole_files,
                      "Check every file the patch rewrites in place whole, against its old and "
                      "new version's hashes, instead of only the blocks the patch reads and "
                      "writes (as an apply checks it)");
    command->callback([options, exit_status] { *exit_status = RunVerify(*options); });
}

}  // namespace lumvex::pack
