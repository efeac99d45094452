#include "engine/apply/stage_segmented_file.h"

#include <algorithm>
#include <cerrno>

#include "engine/apply/flush_staged_files.h"
#include "engine/apply/staged_content.h"
#include "engine/delta/segmented.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

// Takes the content piece by piece, in order, from the decoder, and writes it a stretch
// at a time, each hashed just before it is written, while it is still in the processor's
// cache. Starts the write-back of what it wrote in large pieces, so dirty pages do not
// pile up.
class StagedWriter {
  public:
    static constexpr size_t kStretch = size_t{1} << 20;

    explicit StagedWriter(int fd) : fd_(fd) {}

    // False, with error() set, when a write fails.
    bool Take(std::span<const uint8_t> piece) {
        for (size_t at = 0; at < piece.size(); at += kStretch) {
            const auto stretch = piece.subspan(at, std::min(kStretch, piece.size() - at));
            hasher_.Update(stretch);
            if (io::WriteAll(fd_, stretch.data(), stretch.size()) != 0) {
                error_ = errno;
                return false;
            }
            written_ += stretch.size();
        }
        if (written_ - started_ >= kWritebackPiece) {
            StartWriteback();
        }
        return true;
    }

    // Starts the write-back of what is written and not yet started.
    void StartWriteback() {
        if (written_ > started_) {
            // Errors show up again, and are reported, at the fsync that follows.
            io::StartWriteback(fd_, started_, written_ - started_);
            started_ = written_;
        }
    }

    int error() const { return error_; }
    format::Hash128 Digest() const { return hasher_.Digest(); }

  private:
    int fd_;
    format::Hasher hasher_;
    uint64_t written_ = 0;
    uint64_t started_ = 0;
    int error_ = 0;
};

// The reason to stop once the decode of `op` ended with `status`, the writer having
// taken what it made.
std::optional<Halt> EndOfDecode(delta::DecodeStatus status, const StagedWriter& writer,
                                const io::Mapping& base, const OpenPatch& open_patch,
                                const format::Operation& op) {
    const bool write_failed = writer.error() != 0;
    // A copied segment is written straight from the base's mapping: a base cut short
    // under it shows as the mapping's damage where the hash read it, or as a write that
    // found no page behind the address (the hash read it first, the other program cut
    // it in between).
    if ((status != delta::DecodeStatus::kCancelled || write_failed) &&
        (base.damaged() || writer.error() == EFAULT)) {
        return BaseChanged(op.base_path);
    }
    if (write_failed) {
        errno = writer.error();
        return Halt::WriteFailed(op.path, "write the new file");
    }
    return DecodeHalt(status, open_patch, false, op.path);
}

}  // namespace

bool WritesBySegments(const OpenPatch& open_patch, const format::Operation& op) {
    if (op.method != static_cast<uint8_t>(delta::MethodId::kSegmented)) {
        return false;
    }
    const auto largest = delta::segmented::LargestDecodedSegment(open_patch.Payload(op),
                                                                 op.base.size, op.target.size);
    return largest && *largest <= kLargestBufferedSegment;
}

std::optional<Halt> WriteSegmentedFile(const OpenPatch& open_patch, const format::Operation& op,
                                       const io::Mapping& base, int fd, const io::Root& root,
                                       Progress& progress) {
    StagedWriter writer(fd);
    uint64_t reported = 0;
    const delta::DecodeStatus status = delta::segmented::DecodeTo(
        base.bytes(), open_patch.Payload(op), op.target.size,
        [&writer](std::span<const uint8_t> piece) { return writer.Take(piece); },
        [&progress, &reported](uint64_t made) {
            const uint64_t units = made - std::min(made, reported);
            reported = std::max(reported, made);
            return progress.Advance(units);
        },
        // One call maps in a segment's stretch of a base too large to map in whole
        // (kPopulateWholeInput), instead of a page fault every few pages.
        [&base](uint64_t offset, uint64_t size) { base.Populate(offset, size, false); });
    if (auto halt = EndOfDecode(status, writer, base, open_patch, op)) {
        return halt;
    }
    writer.StartWriteback();
    if (!progress.Advance(op.target.size - std::min(op.target.size, reported))) {
        return Halt::Cancelled();
    }
    if (writer.Digest() != op.target.hash) {
        return WrongContent(op, root, BaseOf(op));
    }
    return std::nullopt;
}

}  // namespace lumvex::apply
