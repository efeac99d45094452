#include "engine/apply/staged_content.h"

#include <algorithm>
#include <cerrno>

#include "engine/apply/inspect.h"
#include "io/syscalls.h"

namespace lumvex::apply {

void DecodeFollower::Reached(uint64_t written) {
    const auto bytes = out_.bytes();
    written = std::min<uint64_t>(written, bytes.size());
    if (written > hashed_) {
        hasher_.Update(bytes.subspan(hashed_, written - hashed_));
        hashed_ = written;
    }
    ahead_.Reached(written);
    if (written - started_ >= kWindow || (written == bytes.size() && written > started_)) {
        // The decoders write front to back and read back little of what they wrote
        // (zstd's window), so the finished pages leave the view before their write-back
        // starts, which then need not make them read-only in it.
        out_.LetGo(started_, written - started_);
        // Errors show up again, and are reported, at the fsync that follows.
        io::StartWriteback(fd_, started_, written - started_);
        started_ = written;
    }
}

io::Mode NewFileMode(const format::Operation& op, io::Mode found_mode) {
    if (op.kind == format::OperationKind::kAddFile) {
        return op.executable ? 0755 : 0644;
    }
    const io::Mode readable = found_mode & 0444;
    return op.executable ? (found_mode | (readable >> 2)) : (found_mode & ~io::Mode{0111});
}

Halt BaseChanged(const std::string& base_path) {
    return Halt::Failed(NoticeKind::kInstallation,
                        base_path + ": changed while the patch was being applied",
                        Outcome::kInstallationMismatch);
}

std::optional<Halt> DecodeHalt(bytes::DecodeStatus status, const OpenPatch& open_patch,
                               bool output_damaged, const std::string& path) {
    if (status == bytes::DecodeStatus::kCancelled) {
        return Halt::Cancelled();
    }
    if (open_patch.mapping.damaged()) {
        return Halt::Failed(NoticeKind::kPatchFile, open_patch.ChangedMessage(),
                            Outcome::kBadPatchFile);
    }
    if (output_damaged) {
        errno = EIO;
        return Halt::WriteFailed(path, "write the new file");
    }
    if (status == bytes::DecodeStatus::kCorrupt) {
        return Halt::Failed(NoticeKind::kPatchFile,
                            path + ": the patch's data for this file cannot be decoded",
                            Outcome::kBadPatchFile);
    }
    return std::nullopt;
}

// Whether the file `input.path` beneath `root` still holds `input.content`.
bool StillHolds(const io::Root& root, const format::ReferencePiece& input) {
    const auto file = root.OpenReadable(input.path);
    if (!file || file->size() != input.content.size) {
        return false;
    }
    format::Hash128 hash;
    int error = 0;
    return HashOpenFile(
               file->fd.get(), file->size(), [](uint64_t) { return true; }, &hash, &error) ==
               HashStatus::kOk &&
           hash == input.content.hash;
}

std::vector<format::ReferencePiece> BaseOf(const format::Operation& op) {
    if (!op.has_base()) {
        return {};
    }
    return {{op.base_path, op.base}};
}

Halt WrongContent(const format::Operation& op, const io::Root& root,
                  const std::vector<format::ReferencePiece>& inputs) {
    for (const format::ReferencePiece& input : inputs) {
        if (!StillHolds(root, input)) {
            return Halt::Failed(NoticeKind::kInstallation,
                                op.path +
                                    ": the new content does not come out as the patch expects (" +
                                    std::string(input.path) + " changed while it was read)",
                                Outcome::kInstallationMismatch);
        }
    }
    // What went into it is as the patch says: the patch file is at fault.
    return Halt::Failed(NoticeKind::kPatchFile,
                        op.path +
                            ": the patch's data for this file does not make the content "
                            "the patch promises",
                        Outcome::kBadPatchFile);
}

}  // namespace lumvex::apply
