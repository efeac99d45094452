#include "engine/apply/stage_segmented_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/apply/flush_staged_files.h"
#include "engine/apply/staged_content.h"
#include "engine/delta/segmented.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

// Takes the content piece by piece, in order, from the decoder, and writes it a stretch
// at a time, each copied into a small buffer of its own first, hashed there while it is
// still in the processor's cache, and written from there: the kernel then never reads the
// base's mapping, where a base cut short would fail the write (a bad address) instead of
// showing as the mapping's damage. Starts the write-back of what it wrote in large
// pieces, so dirty pages do not pile up.
class StagedWriter {
  public:
    static constexpr size_t kStretch = size_t{1} << 20;

    explicit StagedWriter(int fd)
        : fd_(fd), stretch_(std::make_unique_for_overwrite<uint8_t[]>(kStretch)) {}

    // False, with error() set, when a write fails.
    bool Take(std::span<const uint8_t> piece) {
        for (size_t at = 0; at < piece.size(); at += kStretch) {
            const size_t size = std::min(kStretch, piece.size() - at);
            std::memcpy(stretch_.get(), piece.data() + at, size);
            hasher_.Update({stretch_.get(), size});
            if (io::WriteAll(fd_, stretch_.get(), size) != 0) {
                error_ = errno;
                return false;
            }
            written_ += size;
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
    std::unique_ptr<uint8_t[]> stretch_;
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
    if ((status != delta::DecodeStatus::kCancelled || write_failed) && base.damaged()) {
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
        });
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
