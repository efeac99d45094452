/*
 * Defines the `make` subcommand: one patch file made from an old tree and a new one.
 * AddMakeCommand declares the arguments and binds them to one shared options object; parsing fills
 * that object, and the command's callback then hands it to RunMake. RunMake copies the options
 * into the engine's own, runs MakePatch, and turns the summary into output lines, warnings and an
 * exit status. Sizes are checked as text while the command line is parsed, so RunMake receives
 * plain numbers.
 */
#include "tools/lumvex-pack/make_command.h"

#include <iostream>
#include <string>

#include "engine/make/make.h"
#include "io/terminal.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "tools/lumvex-pack/leave_out.h"
#include "tools/lumvex-pack/memory_size.h"
#include "tools/lumvex-pack/windows_names_warning.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex::pack {
namespace {

// What the command line fills in. The initial values here are the defaults in force when an option
// is not given, so they have to agree with the defaults the help texts state.
struct MakeCommandOptions {
    std::string old_dir;
    std::string new_dir;
    std::string out_file;
    int level = 22;
    // 0 can only mean that --threads was not given, since the option itself accepts 1 to 256.
    unsigned threads = 0;
    uint64_t memory = 0;  // 0: the engine's default
    uint64_t in_place_min = make::kInPlaceMinSize;
    LeaveOutRules leave_out;
};

// Results go to standard output; progress, errors and name warnings go to standard error, so the
// output can be redirected without them.
int RunMake(const MakeCommandOptions& options) {
    make::MakeOptions make_options;
    make_options.level = options.level;
    make_options.threads = options.threads;
    make_options.memory = options.memory;
    make_options.in_place_min_size = options.in_place_min;
    // Declared before the predicate that records into it and read only after MakePatch has
    // returned, so the pointer stays good for every call.
    LeftOut left_out;
    make_options.leave_out = LeaveOutPredicate(options.leave_out, &left_out);
    // Progress is drawn by returning to the start of the same line, which makes sense only on a
    // terminal. When standard error is redirected, the callback stays unset.
    if (io::StandardErrorIsTerminal()) {
        make_options.on_progress = [](size_t done, size_t total) {
            std::cerr << "\rencoding files: " << done << "/" << total << std::flush;
        };
    }
    make::MakeSummary summary;
    std::string error;
    const bool ok = make::MakePatch(options.old_dir, options.new_dir, options.out_file,
                                    make_options, &summary, &error);
    // The progress line has no newline of its own. Ending it here, before the result is looked at,
    // keeps an error message from being written onto the same line.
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
    // The map is ordered by path, so these lines come out in the same order on every run.
    for (const auto& [path, reason] : left_out) {
        std::cout << "left out " << path << ": " << reason << "\n";
    }
    // Reached only when the patch has been written; the warnings leave the exit status at kExitOk.
    WarnWindowsNames(std::cerr, "old tree " + options.old_dir, summary.old_tree_names);
    WarnWindowsNames(std::cerr, "new tree " + options.new_dir, summary.new_tree_names);
    return kExitOk;
}

}  // namespace

// The options live in a shared_ptr because parsing happens after this function has returned: the
// lambdas that capture it keep it alive. `exit_status` is captured as a bare pointer, so it must
// stay valid until the command has run.
void AddMakeCommand(CLI::App& app, int* exit_status) {
    auto options = std::make_shared<MakeCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "make",
        "Compare two installation trees and write the patch file that turns OLD_DIR into "
        "NEW_DIR. The changed and new files of up to 64 MiB are first encoded all together, "
        "against their old versions together, and keep that one payload when it is smaller "
        "than what they cost alone at a fast zstd level; every other file gets the smallest "
        "of the delta methods' payloads (a new file identical to an old one elsewhere starts "
        "from that file). A large file changed in few of its blocks is rewritten in place "
        "instead (--in-place-min). Symbolic links "
        "and special files are refused. The same trees always give the same bytes.\n"
        "Left out of both trees, and named on the output: " +
            std::string(kCurVerFileName) +
            " at the top of a tree (the installation's own version file), any folder holding a " +
            kPatchListFileName +
            " (a patch package), and what an --exclude pattern matches. The patch records nothing "
            "of "
            "what was left out, so an installation's copy of it is never touched.\n"
            "Names Windows players could not receive (a device name such as aux.txt, a name ending "
            "with a dot or a space or holding one of < > : \" | ? * or a control character, paths "
            "that differ only by letter case) are named on stderr, tree by tree, once the patch is "
            "written; the patch and the exit status are the same with or without them.\n"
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
    // The text is parsed twice. The check runs first and refuses a bad size with ParseMemorySize's
    // message; the function then parses the accepted text again for its value, so the fallback of
    // 0 is not reached.
    command
        ->add_option_function<std::string>(
            "--memory",
            [options](const std::string& text) {
                std::string error;
                options->memory = ParseMemorySize(text, &error).value_or(0);
            },
            "Heap the encoding may take, in bytes or with a K, M or G suffix (at least 256M; "
            "default: the smaller of 2G and half the machine's memory). A method that would "
            "need more for a file is not tried on it, and a large file is cut into segments "
            "that fit; fewer files are encoded at once when together they would not fit")
        ->type_name("SIZE")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string error;
                return ParseMemorySize(text, &error) ? std::string() : error;
            },
            ""));
    // Uses ParseSize rather than ParseMemorySize: there is no lower limit here, and 0 is a valid
    // answer that turns rewriting in place off.
    command
        ->add_option_function<std::string>(
            "--in-place-min",
            [options](const std::string& text) {
                std::string error;
                options->in_place_min = ParseSize(text, &error).value_or(0);
            },
            "Rewrite in place a replaced file of at least SIZE, old and new (bytes, or with a "
            "K, M or G suffix; default " +
                std::to_string(make::kInPlaceMinSize >> 20) +
                "M; 0: never), whose new version differs from the old one at the same "
                "offsets in few blocks of 64 KiB (counting what it grows or shrinks by, at most "
                "an eighth of it and 256M): the patch then carries only those blocks, and "
                "players' installations rewrite only them")
        ->type_name("SIZE")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string error;
                return ParseSize(text, &error) ? std::string() : error;
            },
            ""));
    // Without allow_extra_args(false), a vector option would also take the arguments after its
    // value, and `--exclude "*.bak" OLD_DIR` would lose the tree to the patterns.
    command
        ->add_option("--exclude", options->leave_out.patterns,
                     "Leave out what PATTERN matches (repeatable): a shell wildcard pattern "
                     "matched against the path from the tree's top when it holds a '/' "
                     "(\"data/*.log\"), else against the name at any depth (\"*.bak\"); a "
                     "matching folder is left out whole")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    command->callback([options, exit_status] { *exit_status = RunMake(*options); });
}

}  // namespace lumvex::pack
