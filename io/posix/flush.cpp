/*
 * Decides whether one flush of a whole file system may stand in for flushing file by file. A
 * choice set for testing settles it at once. Otherwise the kernel and the file system behind the
 * descriptor must both qualify, and a query that fails counts as a no.
 */
#include "io/flush.h"

#include <linux/magic.h>
#include <sys/utsname.h>
#include <sys/vfs.h>

#include <cstdio>

namespace lumvex::io {
namespace {

FlushForTesting g_flush = FlushForTesting::kAsTheSystemAllows;

// syncfs reports write-back errors from Linux 5.8 on.
bool KernelReportsSyncfsErrors() {
    static const bool reports = [] {
        struct utsname name;
        int major = 0;
        int minor = 0;
        // Only the two leading numbers count: "5.15.0-generic" gives 5 and 15.
        if (uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) {
            return false;
        }
        // 6.1 qualifies through its major number, though 1 is below 8.
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

bool FlushesInFull(int fd) {
    struct statfs info;
    if (fstatfs(fd, &info) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case F2FS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        // A type not listed falls back to file by file.
        default:
            return false;
    }
}

}  // namespace

bool FlushesWholeFileSystem(int fd) {
    switch (g_flush) {
        case FlushForTesting::kFileByFile:
            return false;
        case FlushForTesting::kWholeFileSystem:
            return true;
        case FlushForTesting::kAsTheSystemAllows:
            break;
    }
    return KernelReportsSyncfsErrors() && FlushesInFull(fd);
}

void SetFlushForTesting(FlushForTesting flush) {
    g_flush = flush;
}

}  // namespace lumvex::io
