#include "engine/apply/check_free_space.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "engine/apply/stage_solid_group.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSpaceMargin = 1 << 20;

std::string Mebibytes(uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// The room a file of `size` bytes takes, with a block for what the file system keeps.
uint64_t Blocks(uint64_t size) {
    return (size + kBlock - 1) / kBlock * kBlock + kBlock;
}

// The room staging and committing `op` takes at most. A file rewritten in place takes
// its old and new bytes (region files) and what it grows by; made whole in the staging
// folder, the new file as well.
uint64_t RoomFor(const format::Operation& op, const OpInspection& inspection) {
    if (!format::IsInPlace(op)) {
        return Blocks(op.target.size);
    }
    const uint64_t regions = Blocks(format::TotalLength(format::ReadRanges(op))) +
                             Blocks(format::TotalLength(format::WrittenRanges(op)));
    return regions + (inspection.in_place
                          ? Blocks(op.target.size - std::min(op.target.size, op.source.size))
                          : Blocks(op.target.size));
}

}  // namespace

std::optional<Halt> CheckFreeSpace(const format::Patch& patch,
                                   const std::vector<OpInspection>& inspections,
                                   const io::Root& root, const std::string& install_dir) {
    uint64_t needed = kSpaceMargin;
    for (size_t i = 0; i < patch.operations.size(); ++i) {
        const format::Operation& op = patch.operations[i];
        if (format::HasTarget(op.kind) && inspections[i].state == OpState::kNeeded) {
            needed += RoomFor(op, inspections[i]);
        }
    }
    // Staging the solid group holds its two temporaries beside the staged files.
    if (const SolidGroup group = SolidGroup::Of(patch); group.Needed(inspections)) {
        needed += Blocks(group.reference_size) + Blocks(group.content_size);
    }
    uint64_t free_bytes = 0;
    if (io::Fstatvfs(root.fd(), &free_bytes) != 0) {
        return Halt::Failed(NoticeKind::kDiskSpace,
                            io::CannotText(install_dir, "tell the free disk space", errno),
                            Outcome::kNotEnoughSpace);
    }
    if (free_bytes < needed) {
        return Halt::Failed(NoticeKind::kDiskSpace,
                            install_dir + ": not enough free disk space: " + Mebibytes(needed) +
                                " needed, " + Mebibytes(free_bytes) + " free",
                            Outcome::kNotEnoughSpace);
    }
    return std::nullopt;
}

}  // namespace lumvex::apply
