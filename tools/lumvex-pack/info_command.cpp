#include "tools/lumvex-pack/info_command.h"

#include <iomanip>
#include <iostream>
#include <string>

#include "engine/apply/open_patch_file.h"
#include "engine/delta/delta.h"
#include "engine/format/patch_file.h"
#include "io/io.h"
#include "tools/lumvex-pack/exit_codes.h"

namespace lumvex::pack {
namespace {

void PrintOperation(const format::Operation& op) {
    std::cout << std::left << std::setw(14) << format::KindName(op.kind);
    if (format::NamesMethod(op.kind)) {
        // A reference entry's file keeps its size.
        const uint64_t size = format::HasTarget(op.kind) ? op.target.size : op.source.size;
        std::cout << std::setw(13) << delta::MethodName(op.method) << std::right << std::setw(12)
                  << size << std::setw(12) << op.payload_size;
    } else {
        std::cout << std::setw(13) << "-" << std::right << std::setw(12) << "-" << std::setw(12)
                  << "-";
    }
    std::cout << "  " << (op.executable ? "x " : "  ") << op.path;
    if (op.has_base() && op.base_path != op.path) {
        std::cout << "  (from " << op.base_path << ")";
    }
    if (format::IsInPlace(op)) {
        std::cout << "  (in place: writes " << format::TotalLength(format::WrittenRanges(op))
                  << " bytes, reads " << format::TotalLength(format::ReadRanges(op)) << " bytes)";
    }
    std::cout << "\n";
}

int RunInfo(const std::string& patch_file) {
    apply::PatchFileFault fault;
    const auto mapped = apply::MapPatchFile(patch_file, &fault);
    if (!mapped) {
        std::cerr << "lumvex-pack: "
                  << (fault.step == apply::PatchFileFault::Step::kParse
                          ? patch_file + ": " + fault.problem
                          : io::CannotText(patch_file, "read the patch file", fault.error_number))
                  << "\n";
        return kExitPatchUnreadable;
    }
    const io::Mapping& mapping = mapped->mapping;
    const format::Patch& patch = mapped->patch;
    const bool payload_ok =
        format::HashBytes(mapping.bytes().subspan(patch.payload_start)) == patch.payload_hash &&
        !mapping.damaged();
    std::cout << "format version  " << patch.version << "\n"
              << "file size       " << mapping.bytes().size() << " bytes\n"
              << "manifest        " << patch.manifest_stored_size << " bytes ("
              << patch.manifest_size << " uncompressed)\n"
              << "payloads        " << patch.payload_size << " bytes, XXH3-128 "
              << format::ToHex(patch.payload_hash) << (payload_ok ? " (ok)" : " (DAMAGED)") << "\n"
              << "operations      " << patch.operations.size() << "\n\n"
              << std::left << std::setw(14) << "kind" << std::setw(13) << "method" << std::right
              << std::setw(12) << "size" << std::setw(12) << "payload"
              << "  path\n";
    for (const format::Operation& op : patch.operations) {
        PrintOperation(op);
    }
    if (!payload_ok) {
        std::cerr << "lumvex-pack: " << patch_file
                  << ": the patch file is damaged (its data does not match its hash)\n";
        return kExitPatchUnreadable;
    }
    return kExitOk;
}

}  // namespace

void AddInfoCommand(CLI::App& app, int* exit_status) {
    auto patch_file = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "info",
        "Show a patch file's header and its operations: kind, delta method, new size, "
        "payload size and path (\"x\" marks an executable file). A \"reference\" is a file "
        "the patch leaves as it is and makes the solid group's files from; a file rewritten "
        "\"in-place\" is followed by the bytes of it the patch writes and the old bytes it "
        "reads.\n"
        "Exit status: 0 the patch file is sound, 6 it cannot be read or is damaged, 64 bad "
        "usage.");
    command->add_option("PATCH_FILE", *patch_file, "The patch file")->required();
    command->callback([patch_file, exit_status] { *exit_status = RunInfo(*patch_file); });
}

}  // namespace lumvex::pack
