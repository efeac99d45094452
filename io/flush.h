// Whether one syncfs may stand in for many fsyncs.
//
// Putting new files in place durably takes an fsync of every file written and of every
// folder changed, and each fsync waits for the disk to empty its write cache: a patch of
// a few hundred small files spends most of its time there. A syncfs writes every dirty
// page and every metadata change of the whole file system and empties the cache once, so
// it gives at least what those fsyncs give, in one wait, where two things hold:
//   - the kernel reports through syncfs the write errors met since the descriptor was
//     opened (Linux 5.8 and later; before that syncfs returned 0 whatever happened), and
//   - the file system implements it in full. ext2/3/4, XFS, Btrfs and F2FS flush their
//     journal and the device cache; tmpfs has nothing to flush. Others (FUSE, network
//     and vendor file systems) may return without flushing, and keep the fsyncs.
#pragma once

namespace lumvex::io {

// True when a syncfs of `fd` (io::Syncfs) flushes at least what an fsync of each
// changed file and folder on its file system would, and reports the write errors met
// since `fd` was opened. Open `fd` before the writes it must cover.
bool FlushesWholeFileSystem(int fd);

// Makes FlushesWholeFileSystem give one answer everywhere, so that tests reach either
// way of flushing on any machine; kAsTheSystemAllows puts back the real answer. Tests only.
enum class FlushForTesting { kAsTheSystemAllows, kFileByFile, kWholeFileSystem };
void SetFlushForTesting(FlushForTesting flush);

}  // namespace lumvex::io
