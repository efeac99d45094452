#include "tools/lumvex-pack/make_command.h"

#include <unistd.h>

#include <iostream>
#include <string>

#include "engine/make/make.h"
#include "tools/lumvex-pack/exit_codes.h"

namespace lumvex::pack {
namespace {

struct MakeCommandOptions {
    std::string old_dir;
    std::string new_dir;
    std::string out_file;
    int level = 22;
    unsigned threads = 0;
};

int RunMake(const MakeCommandOptions& options) {
    make::MakeOptions make_options;
    make_options.level = options.level;
    make_options.threads = options.threads;
    if (isatty(STDERR_FILENO)) {
        make_options.on_progress = [](size_t done, size_t total) {
            std::cerr << "\rencoding files: " << done << "/" << total << std::flush;
        };
    }
    make::MakeSummary summary;
    std::string error;
    const bool ok = make::MakePatch(options.old_dir, options.new_dir, options.out_file,
                                    make_options, &summary, &error);
    if (make_options.on_progress) {
        std::cerr << "\n";
    }
    if (!ok) {
        std::cerr << "lumvex-pack: " << error << "\n";
        return kExitMakeFailed;
    }
    std::cout << options.out_file << ": " << summary.operations << " operations, "
              << summary.unchanged_files << " files unchanged, " << summary.patch_size
              << " bytes\n";
    return kExitOk;
}

}  // namespace

void AddMakeCommand(CLI::App& app, int* exit_status) {
    auto options = std::make_shared<MakeCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "make",
        "Compare two installation trees and write the patch file that turns OLD_DIR into "
        "NEW_DIR. Each changed or new file gets the smallest of the delta methods' payloads "
        "(a new file identical to an old one elsewhere starts from that file). Symbolic links "
        "and special files are refused. The same trees always give the same bytes.\n"
        "Exit status: 0 written, 5 a tree cannot be read or holds a link or special file, or "
        "the patch file cannot be written, 64 bad usage.");
    command->add_option("OLD_DIR", options->old_dir, "The tree the patch starts from")->required();
    command->add_option("NEW_DIR", options->new_dir, "The tree the patch makes")->required();
    command->add_option("OUT_FILE", options->out_file, "The patch file to write")->required();
    command
        ->add_option(
            "--level", options->level,
            "zstd compression level (default 22); files of more than 4 MiB with their base get at "
            "most 9, of more than 64 MiB at most 3")
        ->check(CLI::Range(1, 22));
    command
        ->add_option("--threads", options->threads, "Files encoded at once (default: one per core)")
        ->check(CLI::Range(1u, 256u));
    command->callback([options, exit_status] { *exit_status = RunMake(*options); });
}

}  // namespace lumvex::pack
