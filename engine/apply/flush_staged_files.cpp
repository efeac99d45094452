#include "engine/apply/flush_staged_files.h"

#include <algorithm>
#include <cerrno>

#include "io/flush.h"
#include "io/io.h"
#include "io/syscalls.h"

namespace lumvex::apply {
namespace {

// Waits for a staged file's write-back piece by piece, so that the progress moves while
// a large file goes to disk. False when the observer asked to stop. Errors show up
// again, and are reported, at the fsync or syncfs that follows.
bool WaitForWriteBack(int fd, uint64_t size, Progress& progress) {
    for (uint64_t at = 0; at < size; at += kWritebackPiece) {
        const uint64_t piece = std::min(kWritebackPiece, size - at);
        progress.RunBeside([fd, at, piece] { return io::WriteBackAndWait(fd, at, piece); });
        if (!progress.Advance(piece)) {
            return false;
        }
    }
    return true;
}

// Runs `call` on `fd` beside the progress; 0, or the errno it failed with (errno
// belongs to the thread that made the call).
int FlushBeside(int (*call)(int), int fd, Progress& progress) {
    return progress.RunBeside([call, fd] { return call(fd) == 0 ? 0 : errno; });
}

}  // namespace

std::optional<Halt> FlushStagedFiles(const format::Patch& patch,
                                     const std::vector<OpInspection>& inspections,
                                     const StagingFolder& staging, Progress& progress) {
    const bool whole_file_system = io::FlushesWholeFileSystem(staging.fd());
    for (size_t i = 0; i < patch.operations.size(); ++i) {
        const format::Operation& op = patch.operations[i];
        if (!format::HasTarget(op.kind) || inspections[i].state != OpState::kNeeded) {
            continue;
        }
        // A file rewritten in place has only its old bytes to flush (its new ones are
        // read by this process alone, before the commit is over); any other, its new file.
        const bool in_place = inspections[i].in_place;
        const uint64_t size =
            in_place ? format::TotalLength(format::ReadRanges(op)) : op.target.size;
        const std::string name = in_place ? UndoName(i) : StagedName(i);
        const io::UniqueFd fd = io::OpenAt(staging.fd(), name.c_str(), io::kOpenRead);
        if (!fd.valid()) {
            return Halt::WriteFailed(op.path, "write the new file");
        }
        // A file of one piece is waited for by the flush that follows (its fsync, or the
        // one syncfs), and a worker thread to wait for it first costs more than the wait;
        // a larger one is waited for piece by piece, so that the progress moves meanwhile.
        const bool counted = size <= kWritebackPiece ? progress.Advance(size)
                                                     : WaitForWriteBack(fd.get(), size, progress);
        if (!counted) {
            return Halt::Cancelled();
        }
        if (!whole_file_system) {
            if (const int error = FlushBeside(io::Fsync, fd.get(), progress)) {
                errno = error;
                return Halt::WriteFailed(op.path, "write the new file");
            }
        }
    }
    if (whole_file_system) {
        if (const int error = FlushBeside(io::Syncfs, staging.fd(), progress)) {
            errno = error;
            return Halt::WriteFailed(staging.name(), "flush the new files");
        }
    }
    return progress.cancelled() ? std::optional<Halt>(Halt::Cancelled()) : std::nullopt;
}

}  // namespace lumvex::apply
