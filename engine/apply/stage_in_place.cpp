#include "engine/apply/stage_in_place.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/apply/region_file.h"
#include "engine/apply/staged_content.h"
#include "engine/delta/delta.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

using format::Operation;

// Calls `visit(range)` for each block of `runs` in a file of `size` bytes, in order,
// until it returns false; false then.
template <typename Visit>
bool ForEachBlock(const std::vector<format::BlockRun>& runs, uint8_t shift, uint64_t size,
                  Visit visit) {
    for (const format::BlockRun& run : runs) {
        for (uint64_t block = run.first; block < run.first + run.count; ++block) {
            if (!visit(format::BlockRange(block, shift, size))) {
                return false;
            }
        }
    }
    return true;
}

enum class Copied { kOk, kChanged, kCancelled };

// Copies the read blocks of the old file `old` into `out`, one after another, each
// checked against its hash: kChanged when one no longer holds what the patch reads.
Copied CopyReadBlocks(const Operation& op, const io::Mapping& old, std::span<uint8_t> out,
                      Progress& progress) {
    const format::InPlaceMap& map = op.in_place;
    size_t next = 0;
    uint64_t at = 0;
    Copied result = Copied::kOk;
    ForEachBlock(map.read, map.block_shift, op.source.size, [&](const format::ByteRange& range) {
        old.Populate(range.offset, range.length, false);
        std::memcpy(out.data() + at, old.bytes().data() + range.offset, range.length);
        if (format::HashBytes(out.subspan(at, range.length)) != map.read_hashes[next++]) {
            result = Copied::kChanged;
        } else if (!progress.Advance(range.length)) {
            result = Copied::kCancelled;
        }
        at += range.length;
        return result == Copied::kOk;
    });
    return old.damaged() && result == Copied::kOk ? Copied::kChanged : result;
}

// Whether the written blocks, one after another in `content`, each hash to their entry.
bool WrittenBlocksMatch(const Operation& op, std::span<const uint8_t> content) {
    const format::InPlaceMap& map = op.in_place;
    size_t next = 0;
    uint64_t at = 0;
    return ForEachBlock(map.written, map.block_shift, op.target.size,
                        [&](const format::ByteRange& range) {
                            const auto block = content.subspan(at, range.length);
                            at += range.length;
                            return format::HashBytes(block) == map.written_hashes[next++];
                        });
}

// Decodes the payload of `op` against its old bytes into its new bytes.
std::optional<Halt> DecodeNewBytes(const OpenPatch& open_patch, const Operation& op,
                                   const io::Root& root, std::span<const uint8_t> reference,
                                   RegionFileWriter& out, Progress& progress) {
    const delta::Method* method = delta::FindMethod(op.method);
    uint64_t reported = 0;
    const delta::DecodeStatus status = method->decode(
        reference, open_patch.Payload(op), out.data(), [&progress, &reported](uint64_t written) {
            const uint64_t units = written - std::min(written, reported);
            reported = std::max(reported, written);
            return progress.Advance(units);
        });
    if (auto halt = DecodeHalt(status, open_patch, out.damaged(), op.path)) {
        return halt;
    }
    if (!progress.Advance(out.data().size() - std::min<uint64_t>(out.data().size(), reported))) {
        return Halt::Cancelled();
    }
    // The old bytes were checked block by block as they were read: content that comes
    // out wrong is the patch file's fault.
    if (!WrittenBlocksMatch(op, out.data())) {
        return WrongContent(op, root, {});
    }
    return std::nullopt;
}

// Copies the first `length` bytes of `old` to the start of `out`, a window at a time.
void CopyPrefix(const io::Mapping& old, const io::Mapping& out, uint64_t length) {
    constexpr uint64_t kWindow = uint64_t{32} << 20;
    for (uint64_t at = 0; at < length; at += kWindow) {
        const uint64_t size = std::min(kWindow, length - at);
        old.Populate(at, size, false);
        out.Populate(at, size, true);
        std::memcpy(out.writable().data() + at, old.bytes().data() + at, size);
    }
}

// Makes the whole new file StagedName(index) from the old file and the new bytes (the
// region file `new_bytes_fd`), for a file that cannot be rewritten where it lies.
std::optional<Halt> StageWhole(const Operation& op, size_t index, const OpInspection& inspection,
                               const io::Mapping& old, int new_bytes_fd,
                               const StagingFolder& staging) {
    const std::string name = StagedName(index);
    io::UniqueFd fd(io::OpenatCreating(staging.fd(), name.c_str(),
                                       io::kOpenRead | io::kOpenWrite | io::kOpenCreateNew, 0600));
    const uint64_t kept = std::min(op.source.size, op.target.size);
    if (!fd.valid() || io::Allocate(fd.get(), kept) != 0) {
        return Halt::WriteFailed(op.path, "write the new file");
    }
    bool damaged = false;
    if (kept > 0) {
        auto out = io::Mapping::ForWriting(fd.get(), kept);
        if (!out) {
            return Halt::WriteFailed(op.path, "write the new file");
        }
        CopyPrefix(old, *out, kept);
        damaged = out->damaged();
    }
    if (old.damaged()) {
        return BaseChanged(op.path);
    }
    if (damaged) {
        errno = EIO;
        return Halt::WriteFailed(op.path, "write the new file");
    }
    if (ApplyRegionFile(new_bytes_fd, fd.get()) != 0 ||
        io::Fchmod(fd.get(), NewFileMode(op, inspection.found_mode)) != 0) {
        return Halt::WriteFailed(op.path, "write the new file");
    }
    return std::nullopt;
}

// Removes the region files of operation `index`, once the whole file is staged.
std::optional<Halt> RemoveRegionFiles(const Operation& op, size_t index,
                                      const StagingFolder& staging) {
    for (const std::string& name : {UndoName(index), NewBytesName(index)}) {
        if (io::Unlinkat(staging.fd(), name.c_str(), false) != 0) {
            return Halt::WriteFailed(op.path, "write the new file");
        }
    }
    return std::nullopt;
}

}  // namespace

uint64_t InPlaceStagingUnits(const format::Operation& op) {
    return 2 * format::TotalLength(format::ReadRanges(op)) +
           format::TotalLength(format::WrittenRanges(op));
}

std::optional<Halt> StageInPlace(const OpenPatch& open_patch, size_t index,
                                 const OpInspection& inspection, const io::Root& root,
                                 const StagingFolder& staging, Progress& progress) {
    const Operation& op = open_patch.patch.operations[index];
    // The room first: until the old file is opened, nothing of this apply holds it (on
    // Windows another program can still replace it, which the check below then sees).
    auto undo = RegionFileWriter::Create(staging.fd(), UndoName(index),
                                         {op.source.size, format::ReadRanges(op)});
    auto new_bytes = undo ? RegionFileWriter::Create(staging.fd(), NewBytesName(index),
                                                     {op.target.size, format::WrittenRanges(op)})
                          : std::nullopt;
    if (!new_bytes) {
        return Halt::WriteFailed(op.path, "write the new file");
    }
    auto file = root.OpenReadable(op.path);
    if (!file) {
        return Halt::WriteFailed(op.path, "be read");
    }
    if (!inspection.identity || !file->info.identity.SameContentAs(*inspection.identity)) {
        return BaseChanged(op.path);
    }
    auto old = io::Mapping::ForReading(file->fd.get(), file->size());
    if (!old) {
        return Halt::WriteFailed(op.path, "be read");
    }
    switch (CopyReadBlocks(op, *old, undo->data(), progress)) {
        case Copied::kOk:
            break;
        case Copied::kChanged:
            return BaseChanged(op.path);
        case Copied::kCancelled:
            return Halt::Cancelled();
    }
    if (auto halt = DecodeNewBytes(open_patch, op, root, undo->data(), *new_bytes, progress)) {
        return halt;
    }
    if (undo->Seal() != 0 || new_bytes->Seal() != 0) {
        return Halt::WriteFailed(op.path, "write the new file");
    }
    if (inspection.in_place) {
        return std::nullopt;
    }
    auto halt = StageWhole(op, index, inspection, *old, new_bytes->fd(), staging);
    // Closed before they are removed (Windows keeps the name of an open file).
    undo.reset();
    new_bytes.reset();
    return halt ? halt : RemoveRegionFiles(op, index, staging);
}

}  // namespace lumvex::apply
